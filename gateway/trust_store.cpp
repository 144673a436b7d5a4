// Parsing some 140 root certificates costs a few milliseconds, so it happens once per
// process; each connection then only takes a reference to the finished store.
#include "gateway/trust_store.h"

#include <map>
#include <memory>
#include <mutex>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "gateway/builtin_roots.h"
#include "gateway/https_client.h"

namespace kelo::gateway {
namespace {

struct StoreCache {
    std::mutex mutex;
    std::map<std::string, X509_STORE*, std::less<>> stores;
};

// Never destroyed: request threads may still verify a connection while the process exits.
StoreCache& store_cache() {
    static auto* cache = new StoreCache;
    return *cache;
}

}  // namespace

bool add_pem_certificates(X509_STORE* store, std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                    &BIO_free);
    if (!input) {
        return false;
    }
    int added = 0;
    for (;;) {
        std::unique_ptr<X509, decltype(&X509_free)> certificate(
            PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr), &X509_free);
        if (!certificate) {
            break;
        }
        // The system bundle may list a root twice; a duplicate is no fault.
        if (X509_STORE_add_cert(store, certificate.get()) != 1) {
            const unsigned long reason = ERR_peek_last_error();
            if (ERR_GET_REASON(reason) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
                ERR_clear_error();
                return false;
            }
        }
        ERR_clear_error();
        ++added;
    }
    // The loop ends at the end of the text (no further PEM start line) or at a damaged
    // certificate; only the first is a clean end.
    const unsigned long last = ERR_peek_last_error();
    const bool clean_end = last == 0 || ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    return clean_end && added > 0;
}

std::expected<X509_STORE*, std::string> shared_trust_store(std::string_view extra_ca_pem, bool extra_only) {
    StoreCache& cache = store_cache();
    std::lock_guard<std::mutex> hold(cache.mutex);
    // The key says which kind of store it is: "+" with the built-in roots, "=" without them.
    const std::string key = (extra_only ? "=" : "+") + std::string(extra_ca_pem);
    if (auto found = cache.stores.find(key); found != cache.stores.end()) {
        return found->second;
    }
    if (extra_only && extra_ca_pem.empty()) {
        return std::unexpected(std::string(client_setup_failed_message));
    }
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        return std::unexpected(std::string(client_setup_failed_message));
    }
    if ((!extra_only && !add_pem_certificates(store, builtin_root_certificates())) ||
        (!extra_ca_pem.empty() && !add_pem_certificates(store, extra_ca_pem))) {
        X509_STORE_free(store);
        return std::unexpected(std::string(client_setup_failed_message));
    }
    cache.stores.emplace(key, store);
    return store;
}

}  // namespace kelo::gateway
