// Each exchange makes its own libcurl easy handle, sets every option on it and cleans it up
// at the end, so that nothing of one transfer (its settings, its connection, its half-parsed
// headers) is ever seen by the next. A handle reused after curl_easy_reset is not safe with
// Debian 12's libcurl 7.88: an answer whose first header line after the status line is a
// folded line makes it read memory freed by the earlier transfer.
#include "gateway/https_client.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "gateway/trust_store.h"

namespace kelo::gateway {
namespace {

struct TransferState {
    std::string body;
    long status = 0;
    // Set at the blank line that ends the headers of a final (non-1xx) answer.
    bool headers_done = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    state->body.append(data, size * count);
    return size * count;
}

size_t watch_headers(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 200 OK" or "HTTP/2 200": the status follows the first space.
        state->headers_done = false;
        state->status = 0;
        if (const auto space = line.find(' '); space != std::string_view::npos && line.size() >= space + 4) {
            long status = 0;
            const char* first = line.data() + space + 1;
            if (std::from_chars(first, first + 3, status).ec == std::errc()) {
                state->status = status;
            }
        }
    } else if ((line == "\r\n" || line == "\n") && state->status >= 200) {
        state->headers_done = true;
    }
    return size * count;
}

// Replaces the store curl prepared with the shared one, and switches off the key log that an
// environment variable could otherwise turn on: session keys would decrypt the credential.
CURLcode install_trust_store(CURL*, void* ssl_ctx, void* user) {
    auto* context = static_cast<SSL_CTX*>(ssl_ctx);
    SSL_CTX_set1_cert_store(context, static_cast<X509_STORE*>(user));
    SSL_CTX_set_keylog_callback(context, nullptr);
    return CURLE_OK;
}

void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

struct HttpsClient::Handle {
    // The shared trust store; it lives as long as the process.
    X509_STORE* store = nullptr;
};

HttpsClient::HttpsClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

std::expected<HttpsClient, std::string> HttpsClient::create(const core::ServiceSettings& settings) {
    initialise_curl_once();
    auto store = shared_trust_store(settings.extra_ca_pem, settings.extra_ca_only);
    if (!store) {
        return std::unexpected(store.error());
    }
    // A handle made now shows that libcurl can make them; each exchange makes its own.
    const std::unique_ptr<CURL, EasyCleanup> probe(curl_easy_init());
    if (!probe) {
        return std::unexpected(std::string(client_setup_failed_message));
    }
    return HttpsClient(std::make_unique<Handle>(Handle{*store}));
}

HttpResponse HttpsClient::exchange(const HttpRequest& request) {
    // The header list is declared first so that it outlives the handle that points at it.
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    const std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle) {
        return HttpResponse{};
    }
    CURL* curl = handle.get();
    TransferState state;

    auto add_header = [&headers](const char* line) {
        curl_slist* grown = curl_slist_append(headers.get(), line);
        if (grown != nullptr) {
            (void)headers.release();
            headers.reset(grown);
        }
        return grown != nullptr;
    };
    bool headers_built = true;
    for (const std::string& line : request.headers) {
        headers_built = headers_built && add_header(line.c_str());
    }
    // curl's own defaults: "Accept: */*", a form Content-Type for bodies and "Expect:
    // 100-continue" for larger ones. A header of ours replaces the default; an empty one
    // removes it.
    auto names = [&request](std::string_view prefix) {
        return std::any_of(request.headers.begin(), request.headers.end(),
                           [prefix](const std::string& line) { return line.starts_with(prefix); });
    };
    for (const char* removal : {"Accept:", "Content-Type:", "Expect:"}) {
        if (!names(removal)) {
            headers_built = headers_built && add_header(removal);
        }
    }
    if (!headers_built) {
        return HttpResponse{};
    }

    bool configured = true;
    auto set = [&configured](CURLcode code) { configured = configured && code == CURLE_OK; };
    set(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
    set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
    // An empty proxy and a no-proxy list of "*" keep every proxy variable of the environment
    // from taking effect.
    set(curl_easy_setopt(curl, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(curl, CURLOPT_NOPROXY, "*"));
    set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count())));
    set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(overall_timeout.count())));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    // Without these curl would read the system's CA file for every connection; the shared
    // store is installed instead.
    set(curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr));
    set(curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr));
    set(curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &install_trust_store));
    set(curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, handle_->store));
    set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect_body));
    set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state));
    set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &watch_headers));
    set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state));
    if (request.body) {
        set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())));
        set(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data()));
        if (request.method != "POST") {
            set(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
        }
    } else if (request.method == "POST") {
        set(curl_easy_setopt(curl, CURLOPT_POST, 1L));
        set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L));
    } else if (request.method != "GET") {
        set(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
    if (!configured) {
        return HttpResponse{};
    }

    const CURLcode result = curl_easy_perform(curl);

    HttpResponse response;
    if (result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.outcome = HttpResponse::Outcome::complete;
        response.status = status;
        response.body = std::move(state.body);
        return response;
    }
    if (state.headers_done) {
        response.outcome = HttpResponse::Outcome::body_incomplete;
        response.status = state.status;
        return response;
    }
    return response;
}

}  // namespace kelo::gateway
