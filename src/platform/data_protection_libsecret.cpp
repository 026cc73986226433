// Data protection on Linux: libsodium encryption under a key kept in the Secret Service.
#include "platform/data_protection.h"

#include <sodium.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/thread_guard.h"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <gio/gio.h>
#include <libsecret/secret.h>

namespace mirel::platform {
namespace {

constexpr uint8_t kBlobVersion = 1;
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr const char kKeyLabel[] = "mirel-launcher-refresh";

using Key = std::array<unsigned char, kKeyBytes>;

// ---------------------------------------------------------------------------------------------
// A Secret Service client that refuses every prompt. libsecret asks the service to unlock a
// locked collection or to confirm creating one through a prompt window; with a display but no
// one to answer, that call would wait forever, and a launcher must not pop up keyring
// dialogs on its own. Refusing here turns every such case into a plain failure.

struct QuietService {
  SecretService parent;
};
struct QuietServiceClass {
  SecretServiceClass parent_class;
};

GVariant* refusePromptSync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                           GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                      "the keyring asked for a prompt (locked or no default collection)");
  return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                       GAsyncReadyCallback callback, gpointer userData) {
  GTask* task = g_task_new(self, nullptr, callback, userData);
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                          "the keyring asked for a prompt (locked or no default collection)");
  g_object_unref(task);
}

GVariant* refusePromptFinish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void quietServiceClassInit(gpointer classPointer, gpointer) {
  auto* serviceClass = static_cast<SecretServiceClass*>(classPointer);
  serviceClass->prompt_sync = refusePromptSync;
  serviceClass->prompt_async = refusePromptAsync;
  serviceClass->prompt_finish = refusePromptFinish;
}

GType quietServiceType() {
  static const GType type = g_type_register_static_simple(
      SECRET_TYPE_SERVICE, "MirelQuietSecretService", sizeof(QuietServiceClass),
      quietServiceClassInit, sizeof(QuietService), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

// ---------------------------------------------------------------------------------------------
// Every keyring exchange runs under one cancellable that a watchdog cancels at the deadline,
// so an unresponsive service (or a bus that accepts the connection but never answers) costs
// at most kKeyringTimeout. The watchdog is this object's own thread, joined by its destructor,
// and waits on the clock inside the thread guard.

class KeyringDeadline {
 public:
  explicit KeyringDeadline(std::chrono::milliseconds limit, Clock& clock = steadyClock())
      : cancellable_(g_cancellable_new()),
        clock_(clock),
        deadline_(clock.now() + limit),
        watchdog_([this] { watch(); }) {}

  ~KeyringDeadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    wake_.notify_all();
    watchdog_.join();
    g_object_unref(cancellable_);
  }

  KeyringDeadline(const KeyringDeadline&) = delete;
  KeyringDeadline& operator=(const KeyringDeadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

 private:
  void watch() {
    const GuardOutcome outcome = runGuarded([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!finished_ && clock_.now() < deadline_) clock_.waitUntil(lock, wake_, deadline_);
      if (!finished_) g_cancellable_cancel(cancellable_);
    });
    if (outcome.failed) g_cancellable_cancel(cancellable_);  // without a working wait, give up
  }

  GCancellable* cancellable_;
  Clock& clock_;
  const Clock::TimePoint deadline_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;  // guarded by mutex_
  std::thread watchdog_;   // last: starts after the fields it reads
};

struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error) g_error_free(error);
  }
  std::string text(const char* what) const {
    return std::string(what) + ": " + (error ? error->message : "unknown error");
  }
};

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

const SecretSchema* keySchema() {
  static const SecretSchema schema = [] {
    SecretSchema value{};
    value.name = "org.mirel.Launcher.RefreshKey";
    value.flags = SECRET_SCHEMA_NONE;
    value.attributes[0].name = "purpose";
    value.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return value;
  }();
  return &schema;
}

GHashTable* keyAttributes() {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>("refresh-token"));
  return attributes;
}

// The process's shared session-bus connection would raise SIGTERM in the launcher if the bus
// went away; a keyring that vanishes must only make protection fail.
bool connectSessionBus(GCancellable* cancellable, std::string* error) {
  GErrorHolder failure;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &failure.error);
  if (!bus) {
    setError(error, failure.text("no session bus"));
    return false;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);
  return true;
}

SecretService* openService(GCancellable* cancellable, std::string* error) {
  if (!connectSessionBus(cancellable, error)) return nullptr;
  GErrorHolder failure;
  SecretService* service = secret_service_open_sync(
      quietServiceType(), nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, &failure.error);
  if (!service) setError(error, failure.text("no Secret Service"));
  return service;
}

bool decodeKey(SecretValue* value, Key& key) {
  gsize length = 0;
  const gchar* text = secret_value_get(value, &length);
  size_t decoded = 0;
  return text && length == 2 * kKeyBytes &&
         sodium_hex2bin(key.data(), key.size(), text, length, nullptr, &decoded, nullptr) == 0 &&
         decoded == kKeyBytes;
}

enum class KeyLookup { found, absent, unavailable };

// A key item that exists but is locked counts as unavailable: replacing it with a new key
// would make every earlier blob unreadable once the keyring is unlocked again.
KeyLookup findKey(SecretService* service, GCancellable* cancellable, Key& key, std::string* error) {
  GErrorHolder failure;
  GHashTable* attributes = keyAttributes();
  GList* items = secret_service_search_sync(
      service, keySchema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
      &failure.error);
  g_hash_table_unref(attributes);
  if (failure.error) {
    setError(error, failure.text("keyring search failed"));
    return KeyLookup::unavailable;
  }
  KeyLookup result = KeyLookup::absent;
  for (GList* entry = items; entry && result != KeyLookup::found; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    SecretValue* value = secret_item_get_secret(item);
    if (value) {
      if (decodeKey(value, key)) result = KeyLookup::found;
      secret_value_unref(value);
    } else if (secret_item_get_locked(item)) {
      result = KeyLookup::unavailable;
      setError(error, "the keyring holding the key is locked");
    }
  }
  g_list_free_full(items, g_object_unref);
  return result;
}

bool storeKey(SecretService* service, GCancellable* cancellable, const Key& key,
              std::string* error) {
  std::array<char, 2 * kKeyBytes + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), key.data(), key.size());
  SecretValue* value = secret_value_new(hex.data(), 2 * kKeyBytes, "text/plain");
  sodium_memzero(hex.data(), hex.size());
  GErrorHolder failure;
  GHashTable* attributes = keyAttributes();
  gboolean stored =
      secret_service_store_sync(service, keySchema(), attributes, SECRET_COLLECTION_DEFAULT,
                                kKeyLabel, value, cancellable, &failure.error);
  g_hash_table_unref(attributes);
  secret_value_unref(value);
  if (!stored) setError(error, failure.text("cannot store the key in the keyring"));
  return stored;
}

// Finds the user's key; with `create`, makes one when there is none. The key is read back
// after storing so that two launchers creating it at once end up using the same one.
bool obtainKey(bool create, Key& key, std::string* error) {
  if (sodium_init() < 0) {
    setError(error, "libsodium cannot be initialised");
    return false;
  }
  KeyringDeadline deadline(kKeyringTimeout);
  SecretService* service = openService(deadline.cancellable(), error);
  if (!service) return false;
  KeyLookup lookup = findKey(service, deadline.cancellable(), key, error);
  if (lookup == KeyLookup::absent && create) {
    Key fresh;
    randombytes_buf(fresh.data(), fresh.size());
    if (storeKey(service, deadline.cancellable(), fresh, error)) {
      lookup = findKey(service, deadline.cancellable(), key, error);
      if (lookup == KeyLookup::absent) setError(error, "the stored key cannot be read back");
    }
    sodium_memzero(fresh.data(), fresh.size());
  } else if (lookup == KeyLookup::absent) {
    setError(error, "no key in the keyring");
  }
  g_object_unref(service);
  return lookup == KeyLookup::found;
}

}  // namespace

bool protectForUser(std::string_view secret, std::string& blob, std::string* error) {
  blob.clear();
  Key key;
  if (!obtainKey(true, key, error)) return false;
  std::string result(1 + kNonceBytes + secret.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(result.data());
  out[0] = kBlobVersion;
  randombytes_buf(out + 1, kNonceBytes);
  unsigned long long cipherLength = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + 1 + kNonceBytes, &cipherLength,
                                             reinterpret_cast<const unsigned char*>(secret.data()),
                                             secret.size(), out, 1, nullptr, out + 1, key.data());
  sodium_memzero(key.data(), key.size());
  blob = std::move(result);
  return true;
}

bool unprotectForUser(std::string_view blob, std::string& secret) {
  secret.clear();
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  if (blob.size() < 1 + kNonceBytes + kTagBytes || in[0] != kBlobVersion) return false;
  Key key;
  if (!obtainKey(false, key, nullptr)) return false;
  std::string plain(blob.size() - 1 - kNonceBytes - kTagBytes, '\0');
  unsigned long long plainLength = 0;
  int status = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plain.data()), &plainLength, nullptr, in + 1 + kNonceBytes,
      blob.size() - 1 - kNonceBytes, in, 1, in + 1, key.data());
  sodium_memzero(key.data(), key.size());
  if (status != 0) return false;
  plain.resize(plainLength);
  secret = std::move(plain);
  return true;
}

}  // namespace mirel::platform
