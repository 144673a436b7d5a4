// The sealing master key in the desktop keyring, through libsecret.
//
// The key is one item of the schema named by the application identifier, with the single
// attribute purpose=sealing-master-key, holding the 32 key bytes as a binary secret. It is
// reached only through a service object that refuses every prompt: a keyring that is locked,
// or a first keyring that would have to be created, counts as unreachable instead of putting
// a dialog in front of the user (or hanging forever without a display). Every call ends
// within a few seconds, so a Secret Service that stops answering cannot hold up the client.
#include "platform/linux/secret_service_key.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#ifndef KELO_SEAL_SCHEMA_NAME
#error "KELO_SEAL_SCHEMA_NAME must name the keyring schema (the application identifier)"
#endif

// A Secret Service client that never prompts: each prompt the service asks for fails at once
// with an error, which the callers below take as "the keyring is unreachable".
struct KeloQuietService {
    SecretService parent;
};
struct KeloQuietServiceClass {
    SecretServiceClass parent_class;
};

G_DEFINE_TYPE(KeloQuietService, kelo_quiet_service, SECRET_TYPE_SERVICE)

namespace {

constexpr const char* prompt_refused = "prompts are not shown for the sealing key";

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, prompt_refused);
    return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
    g_task_report_new_error(self, callback, user_data, nullptr, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s",
                            prompt_refused);
}

GVariant* refused_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

}  // namespace

static void kelo_quiet_service_class_init(KeloQuietServiceClass* klass) {
    SecretServiceClass* service_class = SECRET_SERVICE_CLASS(klass);
    service_class->prompt_sync = refuse_prompt_sync;
    service_class->prompt_async = refuse_prompt_async;
    service_class->prompt_finish = refused_prompt_finish;
}

static void kelo_quiet_service_init(KeloQuietService*) {}

namespace kelo::platform::linux_keyring {
namespace {

constexpr const char* purpose_attribute = "purpose";
constexpr const char* purpose_value = "sealing-master-key";
constexpr const char* item_label = "Kelo 本机安全存储主密钥";
constexpr const char* content_type = "application/octet-stream";
// Long enough for a keyring daemon that is started on demand, short enough that a hung one
// does not freeze the window for long.
constexpr std::chrono::seconds answer_limit{5};

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        KELO_SEAL_SCHEMA_NAME,
        SECRET_SCHEMA_NONE,
        {{purpose_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, ObjectUnref>;

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// The error details of the keyring are of no use to the user and are dropped.
class DroppedError {
public:
    DroppedError() = default;
    DroppedError(const DroppedError&) = delete;
    DroppedError& operator=(const DroppedError&) = delete;
    ~DroppedError() { g_clear_error(&error_); }
    GError** out() {
        g_clear_error(&error_);
        return &error_;
    }
    bool failed() const { return error_ != nullptr; }

private:
    GError* error_ = nullptr;
};

// Cancels every keyring call made with `get()` once the answer limit has passed.
class Deadline {
public:
    Deadline() : cancellable_(g_cancellable_new()), watchdog_([this](std::stop_token stop) { watch(stop); }) {}
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline() {
        watchdog_.request_stop();
        watchdog_.join();
    }
    GCancellable* get() const { return cancellable_.get(); }

private:
    void watch(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        wakeup_.wait_for(lock, stop, answer_limit, [] { return false; });
        if (!stop.stop_requested()) {
            g_cancellable_cancel(cancellable_.get());
        }
    }

    Owned<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable_any wakeup_;
    std::jthread watchdog_;
};

std::unique_ptr<GHashTable, TableUnref> key_attributes() {
    return std::unique_ptr<GHashTable, TableUnref>(
        secret_attributes_build(key_schema(), purpose_attribute, purpose_value, nullptr));
}

Owned<SecretService> open_service(GCancellable* cancellable) {
    DroppedError error;
    return Owned<SecretService>(secret_service_open_sync(kelo_quiet_service_get_type(), nullptr,
                                                         SECRET_SERVICE_OPEN_SESSION, cancellable, error.out()));
}

std::string object_path(SecretItem* item) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)); }

// The item every process settles on when there are several: the earliest made, and among
// items made in the same second the one with the lower number in its object path.
auto settling_order(SecretItem* item) {
    const std::string path = object_path(item);
    return std::make_tuple(secret_item_get_created(item), path.size(), path);
}

// Reads the key from the item that wins the settling order.
KeyringOutcome read_key(SecretService* service, GCancellable* cancellable, std::span<unsigned char, master_key_size> key) {
    DroppedError error;
    const auto attributes = key_attributes();
    GList* found = secret_service_search_sync(service, key_schema(), attributes.get(), SECRET_SEARCH_ALL, cancellable,
                                              error.out());
    const std::unique_ptr<GList, ItemListFree> items(found);
    if (found == nullptr) {
        return error.failed() ? KeyringOutcome::unreachable : KeyringOutcome::absent;
    }
    std::vector<SecretItem*> candidates;
    for (GList* entry = found; entry != nullptr; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        // A locked item may be the key that sealed existing files; making a second key beside
        // it would strand them, so the key counts as locked away until the keyring is unlocked.
        if (secret_item_get_locked(item)) {
            return KeyringOutcome::locked;
        }
        candidates.push_back(item);
    }
    SecretItem* chosen = *std::min_element(candidates.begin(), candidates.end(), [](SecretItem* a, SecretItem* b) {
        return settling_order(a) < settling_order(b);
    });
    if (!secret_item_load_secret_sync(chosen, cancellable, error.out())) {
        return KeyringOutcome::unreachable;
    }
    const std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(chosen));
    if (!value) {
        return KeyringOutcome::unreachable;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (bytes == nullptr || length != master_key_size) {
        return KeyringOutcome::damaged;
    }
    std::memcpy(key.data(), bytes, master_key_size);
    return KeyringOutcome::found;
}

}  // namespace

KeyringOutcome find_master_key(std::span<unsigned char, master_key_size> key) {
    const Deadline deadline;
    const auto service = open_service(deadline.get());
    if (!service) {
        return KeyringOutcome::unreachable;
    }
    return read_key(service.get(), deadline.get(), key);
}

KeyringOutcome create_master_key(std::span<const unsigned char, master_key_size> fresh,
                                 std::span<unsigned char, master_key_size> key) {
    const Deadline deadline;
    const auto service = open_service(deadline.get());
    if (!service) {
        return KeyringOutcome::unreachable;
    }
    DroppedError error;
    // Without a default keyring, making one would ask the user for its password.
    const Owned<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), error.out()));
    if (!collection || secret_collection_get_locked(collection.get())) {
        return KeyringOutcome::unreachable;
    }
    const std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(reinterpret_cast<const gchar*>(fresh.data()), fresh.size(), content_type));
    const auto attributes = key_attributes();
    // No replacing: an item another process made meanwhile may already have sealed files. The
    // losing items of such a race stay in the keyring unused: deleting them would fail the
    // searches that other racing processes are making at that moment.
    const Owned<SecretItem> mine(secret_item_create_sync(collection.get(), key_schema(), attributes.get(), item_label,
                                                         value.get(), SECRET_ITEM_CREATE_NONE, deadline.get(),
                                                         error.out()));
    if (!mine) {
        return KeyringOutcome::unreachable;
    }
    return read_key(service.get(), deadline.get(), key);
}

}  // namespace kelo::platform::linux_keyring
