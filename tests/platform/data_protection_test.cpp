// Runs against a real Secret Service: gnome-keyring in a private D-Bus session started by
// tests/support/with_secret_service.sh. Each case runs in its own process and session (ctest),
// so a case may stop the daemon, lock the keyring or point the bus elsewhere.
#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

namespace mirel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A failure must come well within the keyring bound, never after D-Bus's own 25 s.
constexpr auto kFailFast = kKeyringTimeout + std::chrono::milliseconds(1500);

// Repeats the schema name and attribute under which the launcher keeps its key, so the tests can
// look into the keyring directly; if the two differ, the lookups here find nothing. The value
// starts zeroed, which leaves a null name to end the attribute list. It is static because the
// pointer is used after the call returns.
const SecretSchema* keySchema() {
  static const SecretSchema schema = [] {
    SecretSchema value{};
    value.name = "org.mirel.Launcher.RefreshKey";
    value.attributes[0].name = "purpose";
    value.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return value;
  }();
  return &schema;
}

// The stored key as the keyring holds it (hex text), or empty.
std::string storedKeyText() {
  // No error is asked for, so a missing key and a failed lookup both come back as null and give an
  // empty string.
  gchar* text = secret_password_lookup_sync(keySchema(), nullptr, nullptr, "purpose",
                                            "refresh-token", nullptr);
  std::string result = text ? text : "";
  secret_password_free(text);
  return result;
}

std::string storedKeyLabel() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  GHashTable* attributes =
      secret_attributes_build(keySchema(), "purpose", "refresh-token", nullptr);
  // Does not ask for unlocking. If several items match, only the first one's label is used.
  GList* items = secret_service_search_sync(service, keySchema(), attributes, SECRET_SEARCH_ALL,
                                            nullptr, nullptr);
  std::string label;
  if (items) {
    gchar* text = secret_item_get_label(static_cast<SecretItem*>(items->data));
    label = text;
    g_free(text);
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  return label;
}

void deleteStoredKey() {
  secret_password_clear_sync(keySchema(), nullptr, nullptr, "purpose", "refresh-token", nullptr);
}

void lockDefaultKeyring() {
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
  // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  ASSERT_NE(service, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  // The result is the number of objects locked, so 1 means the default keyring was.
  ASSERT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr), 1);
  // Frees the list cells only; the collection in it is released separately.
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
}

// Stands in for gnome-keyring's prompt window: owns the prompter's bus name on this process's
// session-bus connection and counts the calls the keyring makes to it (a real prompter would
// show a window for each). The calls themselves are answered with an error.
class PromptWatch {
 public:
  PromptWatch() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Installed before the name is requested, so no call can go uncounted once the name is owned.
    filter_ = g_dbus_connection_add_filter(bus_, &PromptWatch::filter, this, nullptr);
    // Flag 4 is D-Bus's do-not-queue: if another prompter holds the name, the request is turned
    // down at once instead of waiting in line, and owned() stays false.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned_ = result == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
      g_variant_unref(reply);
    }
  }
  ~PromptWatch() {
    // The session connection is shared within the process and may outlive this object, so the
    // filter, which holds a plain pointer to it, has to go first.
    g_dbus_connection_remove_filter(bus_, filter_);
    g_object_unref(bus_);
  }
  bool owned() const { return owned_; }
  int calls() const { return calls_.load(); }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer self) {
    // GDBus runs filters on its worker thread, which is why the counter is atomic. Method calls of
    // all interfaces count, while replies and signals do not. Returning the message lets normal
    // handling go on.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      ++static_cast<PromptWatch*>(self)->calls_;
    }
    return message;
  }

  GDBusConnection* bus_ = nullptr;
  guint filter_ = 0;
  bool owned_ = false;
  std::atomic<int> calls_{0};
};

// Gives 0 when the variable is not set. Callers must check for that, because kill with pid 0
// signals the whole process group of the test.
pid_t keyringDaemon() {
  const char* pid = std::getenv("MIREL_TEST_KEYRING_PID");
  return pid ? static_cast<pid_t>(std::atoi(pid)) : 0;
}

TEST(DataProtection, RoundTripUsesOneKeyCreatedOnFirstUse) {
  // The keyring must start without a key, or the creation on first use would go untested.
  ASSERT_EQ(storedKeyText(), "");
  const std::string token = "refresh-7f3a\xC3\xBC-token";
  std::string first, error;
  ASSERT_TRUE(protectForUser(token, first, &error)) << error;
  const std::string key = storedKeyText();
  // 64 hex digits stand for a key of 32 bytes.
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(storedKeyLabel(), "mirel-launcher-refresh");

  // A version byte, a 24-byte nonce, the ciphertext as long as the token, and a 16-byte tag. The
  // token has 20 bytes, as the ü takes two, so the blob has 61.
  EXPECT_EQ(first.size(), 1 + 24 + token.size() + 16);
  EXPECT_EQ(static_cast<unsigned char>(first[0]), 1);
  EXPECT_EQ(first.find("refresh-7f3a"), std::string::npos) << "the token is in the clear";

  std::string second;
  ASSERT_TRUE(protectForUser(token, second, &error)) << error;
  EXPECT_NE(first, second) << "every blob has its own nonce";
  EXPECT_EQ(storedKeyText(), key) << "the key is created once";

  for (const std::string& blob : {first, second}) {
    std::string back;
    EXPECT_TRUE(unprotectForUser(blob, back));
    EXPECT_EQ(back, token);
  }
}

TEST(DataProtection, EmptySecretRoundTrips) {
  std::string blob, back = "stale";
  ASSERT_TRUE(protectForUser("", blob));
  EXPECT_TRUE(unprotectForUser(blob, back));
  EXPECT_EQ(back, "");
}

TEST(DataProtection, DamagedOrForeignBlobsGiveNoSecret) {
  std::string blob;
  ASSERT_TRUE(protectForUser("geheim", blob));
  // Changes the lowest bit of one byte in a copy. The 47-byte blob for "geheim" has the version at
  // 0, the nonce at 1 to 24, the ciphertext at 25 to 30 and the tag at 31 to 46.
  auto flipped = [&](size_t at) {
    std::string copy = blob;
    copy[at] = static_cast<char>(copy[at] ^ 0x01);
    return copy;
  };
  struct Row {
    const char* why;
    std::string blob;
  };
  // The shortest possible blob has 1 + 24 + 16 = 41 bytes, and the "shorter" row has 40. The clear
  // text has 48, long enough to get past a length check, but does not start with the version byte
  // 1.
  const Row rows[] = {
      {"empty", ""},
      {"only a version byte", blob.substr(0, 1)},
      {"shorter than nonce and tag", blob.substr(0, 1 + 24 + 15)},
      {"a version this build does not know", flipped(0)},
      {"a changed nonce byte", flipped(5)},
      {"a changed ciphertext byte", flipped(1 + 24)},
      {"a changed tag byte", flipped(blob.size() - 1)},
      {"cut short", blob.substr(0, blob.size() - 1)},
      {"the token in the clear", "geheim-geheim-geheim-geheim-geheim-geheim-geheim"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::string secret = "stale";
    EXPECT_FALSE(unprotectForUser(row.blob, secret));
    EXPECT_EQ(secret, "");
  }
}

TEST(DataProtection, BlobUnderAnotherKeyGivesNoSecret) {
  // A blob made for another user was made under that user's key: here, a key that is gone.
  std::string foreign;
  ASSERT_TRUE(protectForUser("geheim", foreign));
  deleteStoredKey();
  std::string secret;
  EXPECT_FALSE(unprotectForUser(foreign, secret)) << "no key: nothing to decrypt with";
  EXPECT_EQ(storedKeyText(), "") << "reading never creates a key";

  std::string own;
  ASSERT_TRUE(protectForUser("mein", own));
  // A key exists again, but not the one this blob was made with, so the refusal comes from the
  // decryption and not from a missing key.
  EXPECT_FALSE(unprotectForUser(foreign, secret));
  EXPECT_EQ(secret, "");
  EXPECT_TRUE(unprotectForUser(own, secret));
  EXPECT_EQ(secret, "mein");
}

TEST(DataProtection, LockedKeyringFailsAtOnceWithoutPrompting) {
  std::string blob;
  // Stores a key before the lock, so both calls below meet a key that exists but cannot be read.
  ASSERT_TRUE(protectForUser("geheim", blob));
  lockDefaultKeyring();

  auto start = Clock::now();
  std::string again, error;
  EXPECT_FALSE(protectForUser("geheim", again, &error));
  EXPECT_EQ(again, "");
  EXPECT_FALSE(error.empty());
  std::string secret;
  EXPECT_FALSE(unprotectForUser(blob, secret));
  EXPECT_EQ(secret, "");
  // One bound covers both calls together, so they may not each use up a full time-out.
  EXPECT_LT(Clock::now() - start, kFailFast);
}

TEST(DataProtection, LockedKeyringWithoutKeyDoesNotCreateOne) {
  lockDefaultKeyring();
  auto start = Clock::now();
  std::string blob, error;
  EXPECT_FALSE(protectForUser("geheim", blob, &error));
  // The text has to mention the prompt, which tells this refusal from a time-out.
  EXPECT_NE(error.find("prompt"), std::string::npos) << error;
  EXPECT_LT(Clock::now() - start, kFailFast);
}

TEST(DataProtection, LockedKeyringNeverReachesThePrompter) {
  PromptWatch prompter;
  ASSERT_TRUE(prompter.owned());
  lockDefaultKeyring();
  std::string blob, error;
  EXPECT_FALSE(protectForUser("geheim", blob, &error));
  // The keyring may call its prompter after the failed store has been answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(prompter.calls(), 0) << "a prompt window would have opened";

  // The watch does see prompts: a plain store into the locked keyring asks for one.
  secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "plain", "x", nullptr, nullptr,
                             "purpose", "other", nullptr);
  // Waits up to 100 times 20 ms, 2 seconds in all, and stops at the first call seen.
  for (int i = 0; i < 100 && prompter.calls() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(prompter.calls(), 0);
}

TEST(DataProtection, UnresponsiveServiceFailsWithinTheBound) {
  std::string blob;
  ASSERT_TRUE(protectForUser("geheim", blob));
  const pid_t daemon = keyringDaemon();
  ASSERT_GT(daemon, 0);
  // A stopped daemon keeps its bus connection, so requests get neither a reply nor an error and
  // only the caller's own time-out ends them.
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);

  auto start = Clock::now();
  std::string again, error;
  // Results are kept and checked after the daemon runs again. An ASSERT failing in between would
  // leave the test with the daemon still stopped.
  bool protectedAgain = protectForUser("geheim", again, &error);
  auto protectTook = Clock::now() - start;
  start = Clock::now();
  std::string secret;
  bool unprotected = unprotectForUser(blob, secret);
  auto unprotectTook = Clock::now() - start;
  ::kill(daemon, SIGCONT);

  EXPECT_FALSE(protectedAgain);
  EXPECT_FALSE(error.empty());
  EXPECT_LT(protectTook, kFailFast);
  EXPECT_FALSE(unprotected);
  EXPECT_EQ(secret, "");
  EXPECT_LT(unprotectTook, kFailFast);
}

TEST(DataProtection, NoSessionBusFailsFast) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mirel-test-bus", 1);
  // The address has to be replaced before anything in this process connects, because GLib keeps
  // sharing a session connection once it is made.
  auto start = Clock::now();
  std::string blob, error;
  EXPECT_FALSE(protectForUser("geheim", blob, &error));
  EXPECT_FALSE(error.empty());
  std::string secret;
  EXPECT_FALSE(unprotectForUser(std::string(64, 'x'), secret));
  EXPECT_LT(Clock::now() - start, kFailFast);
}

}  // namespace
}  // namespace mirel::platform
