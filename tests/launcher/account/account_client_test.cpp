/*
 * Turns replies of the account service into results and checks what comes out. parseAuthResponse,
 * serviceUrl and resolveServer are called directly; sign-in, Steam, refresh and NDA calls travel
 * over loopback HTTP to a FakeAccountService, where a test queues a reply, makes the call, then
 * compares code, message, value and often the recorded request. A reply that arrives but brings no
 * session ends with the service's own code, http_error or bad_response, while a failed connection
 * ends as network. Texts from outside must also come back bounded and free of control characters.
 */
#include "launcher/account/account_client.h"

#include <gtest/gtest.h>

#include <functional>

#include "launcher/account/fake_account_service.h"
#include "launcher/account/outside_text.h"
#include "launcher/settings/settings.h"
#include "platform/utf8.h"

namespace mirel::launcher {
namespace {

using mirel::test::FakeAccountService;
using mirel::test::sessionReplyBody;

TEST(ServiceUrl, TrailingSeparatorsOfTheBaseAreDropped) {
  struct Row {
    const char* why;
    std::string base, expected;
  };
  const Row rows[] = {
      {"plain", "https://konto.example", "https://konto.example/v1/login"},
      {"two slashes", "https://konto.example//", "https://konto.example/v1/login"},
      {"backslashes too", "https://konto.example/api\\/\\", "https://konto.example/api/v1/login"},
      {"empty base", "", "/v1/login"},
      {"only separators", "//", "/v1/login"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(serviceUrl(row.base, "/v1/login"), row.expected);
  }
}

// Five worlds go in and two come out, in reply order: the one at c:7 has an empty name, D has no
// address and the one at e:8 has no name. The "unknown" field must not disturb the rest.
TEST(ParseAuthResponse, ReadsAFullSession) {
  const AuthResult result = parseAuthResponse(200, R"({
    "token": "t", "username": "Jörg", "expiresAt": "2030", "refreshToken": "r",
    "canUseTestChannel": true,
    "servers": [
      {"name": "A", "address": "1.2.3.4:5", "kind": "test", "description": "erste"},
      {"name": "B", "address": "b:6"},
      {"name": "", "address": "c:7"},
      {"name": "D"},
      {"address": "e:8"}
    ],
    "nda": {"required": true, "version": "3", "title": "NDA"},
    "unknown": [1, 2, 3]
  })");
  ASSERT_TRUE(result.ok()) << result.message;
  const SessionInfo& session = result.value;
  EXPECT_EQ(session.token, "t");
  EXPECT_EQ(session.username, "Jörg");
  EXPECT_EQ(session.expiresAt, "2030");
  EXPECT_EQ(session.refreshToken, "r");
  EXPECT_TRUE(session.canUseTestChannel);
  // The reply has no field for this, so parsing leaves it false; loginWithSteamTicket is what
  // returns it true.
  EXPECT_FALSE(session.viaSteam);
  ASSERT_EQ(session.servers.size(), 2u) << "worlds without name or address are dropped";
  EXPECT_EQ(session.servers[0].name, "A");
  EXPECT_EQ(session.servers[0].address, "1.2.3.4:5");
  EXPECT_EQ(session.servers[0].kind, "test");
  EXPECT_EQ(session.servers[0].description, "erste");
  EXPECT_EQ(session.servers[1].name, "B");
  EXPECT_EQ(session.servers[1].kind, "live") << "kind defaults to live";
  EXPECT_EQ(session.servers[1].description, "");
  EXPECT_TRUE(session.ndaRequired);
  EXPECT_EQ(session.ndaVersion, "3");
  EXPECT_EQ(session.ndaTitle, "NDA");
  EXPECT_EQ(result.code, "");
  EXPECT_EQ(result.message, "");
}

// Status and body decide together. An empty body counts as a reply without fields, any other body
// must parse as a JSON object, and only 2xx with a token gives a session. Otherwise the code is
// the service's "error", or http_error if that is missing or empty. The message is the service's
// "message"; if the field is missing the raw body stands in, and if that text is empty the status
// text does. So 403 with an empty message gives "Anmeldung fehlgeschlagen (403)", but 404 with
// only an error code shows its whole body.
TEST(ParseAuthResponse, EveryOutcome) {
  struct Row {
    const char* why;
    int status;
    std::string body;
    bool ok;
    std::string error;
    std::string message;  // for bad_response: the start of the JSON library's text
  };
  const Row rows[] = {
      {"only a token", 200, R"({"token":"t"})", true, "", ""},
      {"299 still succeeds", 299, R"({"token":"t"})", true, "", ""},
      {"servers that are not an array and nda that is not an object are ignored", 200,
       R"({"token":"t","servers":{"name":"A"},"nda":"ja"})", true, "", ""},
      {"200 without a token and without a message: the raw body", 200, R"({"user":"x"})", false,
       "http_error", R"({"user":"x"})"},
      {"200 without a token but with the service's code and text", 200,
       R"({"error":"locked","message":"Konto gesperrt"})", false, "locked", "Konto gesperrt"},
      {"a token outside 2xx is no session", 302, R"({"token":"t"})", false, "http_error",
       R"({"token":"t"})"},
      {"500 with an empty body", 500, "", false, "http_error", "Anmeldung fehlgeschlagen (500)"},
      {"an empty message falls back to the status text", 403, R"({"message":""})", false,
       "http_error", "Anmeldung fehlgeschlagen (403)"},
      {"401 with the service's code", 401,
       R"({"error":"invalid_credentials","message":"Falsches Passwort"})", false,
       "invalid_credentials", "Falsches Passwort"},
      {"steam_not_linked passes through", 404, R"({"error":"steam_not_linked"})", false,
       "steam_not_linked", R"({"error":"steam_not_linked"})"},
      {"502 with an HTML page", 502, "<html><body>Bad Gateway</body></html>", false, "bad_response",
       "[json.exception.parse_error"},
      {"200 with an empty body has no token", 200, "", false, "http_error",
       "Anmeldung fehlgeschlagen (200)"},
      {"JSON that is not an object on failure", 500, "[1,2]", false, "bad_response",
       "[json.exception.type_error"},
      {"a JSON string on success", 200, R"("token")", false, "bad_response",
       "[json.exception.type_error"},
      {"a token that is not a string", 200, R"({"token":5})", false, "bad_response",
       "[json.exception.type_error"},
      {"a user name that is not a string", 200, R"({"token":"t","username":7})", false,
       "bad_response", "[json.exception.type_error"},
      {"a world that is not an object", 200, R"({"token":"t","servers":["A"]})", false,
       "bad_response", "[json.exception.type_error"},
      {"nda.required that is not a bool", 200, R"({"token":"t","nda":{"required":"ja"}})", false,
       "bad_response", "[json.exception.type_error"},
      {"an empty error code becomes the HTTP failure", 403, R"({"error":"","message":"Nein"})",
       false, "http_error", "Nein"},
      {"an error code that is not a string", 400, R"({"error":400})", false, "bad_response",
       "[json.exception.type_error"},
      {"comments are not JSON", 200, R"({"token":"t" /* x */})", false, "bad_response",
       "[json.exception.parse_error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const AuthResult result = parseAuthResponse(row.status, row.body);
    EXPECT_EQ(result.ok(), row.ok);
    EXPECT_EQ(result.code, row.error);
    // The library's text goes on with an id and details, so only its start is compared. rfind with
    // position 0 can match nowhere but at the start, which makes it a prefix test.
    if (row.error == "bad_response") {
      EXPECT_EQ(result.message.rfind(row.message, 0), 0u) << result.message;
      // The row with username 7 has a valid token "t" in the same reply; it must not survive the
      // failure that the wrong type causes.
      EXPECT_EQ(result.value.token, "") << "a failure carries no partial session";
    } else {
      EXPECT_EQ(result.message, row.message);
    }
  }
}

// Stricter than UTF-8 alone: code points below 0x20 fail too, so a line break or tab in a message
// is caught. A length of 0 means no valid sequence starts here, and returning on it also keeps the
// loop from standing still. Empty text passes.
bool isValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    char32_t codePoint = 0;
    size_t length = platform::utf8SequenceAt(text, at, codePoint);
    if (length == 0 || codePoint < 0x20) return false;
    at += length;
  }
  return true;
}

// Whatever the service sends, the pages get a bounded, one-line, valid UTF-8 message.
TEST(ParseAuthResponse, OutsideTextsReachThePagesBoundedAndClean) {
  struct Row {
    const char* why;
    int status;
    std::string body;
    std::string error;
    std::string message;  // empty: only bounded and clean
  };
  // 2 << 20 is 2,097,152 bytes, so only a cut made while parsing can keep these messages short.
  // The third row leaves its string unclosed to make the parser fail on a huge input. In the
  // fourth, the line break and the tab become blanks, while ESC, BEL and U+0085 vanish, which
  // leaves "Falsches [2JPasswort bitte neu".
  const Row rows[] = {
      // Larger than any reply the transport lets through (1 MiB).
      {"a 2 MB raw body as message", 200, R"({"x":")" + std::string(2 << 20, 'a') + R"("})",
       "http_error", ""},
      {"a 2 MB message", 401, R"({"message":")" + std::string(2 << 20, 'b') + R"("})", "http_error",
       ""},
      {"an exception text that quotes 2 MB of the reply", 200,
       R"({"message":")" + std::string(2 << 20, 'c'), "bad_response", ""},
      {"control characters in the message", 401,
       R"({"message":"Falsches\n\u001b[2JPasswort\u0007\tbitte\u0085 neu"})", "http_error",
       "Falsches [2JPasswort bitte neu"},
      {"a megabyte of error code", 401, R"({"error":")" + std::string(1 << 20, 'e') + R"("})", "",
       ""},
      {"bytes that are not UTF-8 in the library's text", 502, "\xFF\xFE\x01<html>", "bad_response",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const AuthResult result = parseAuthResponse(row.status, row.body);
    EXPECT_FALSE(result.ok());
    // The row with a megabyte of error code leaves this empty: its code is a shortened form of
    // what the service sent, and only the bound of 64 bytes below is checked.
    if (!row.error.empty()) {
      EXPECT_EQ(result.code, row.error);
    }
    EXPECT_LE(result.code.size(), 64u);
    EXPECT_LE(result.message.size(), kShownTextLimit);
    EXPECT_FALSE(result.message.empty());
    EXPECT_TRUE(isValidUtf8(result.message)) << result.message;
    if (!row.message.empty()) {
      EXPECT_EQ(result.message, row.message);
    }
  }
}

TEST(Nda, FailureTextsAreBoundedAndClean) {
  FakeAccountService service;
  // 900 * 1024 is 921,600 bytes, under the transport's 1 MiB, so the reply arrives whole and the
  // client has to shorten the message itself. The CR and LF each become a blank, hence the two
  // blanks before "www" below.
  service.reply("GET", "/v1/nda", 503,
                R"({"message":"Wartung\r\n)" + std::string(900 * 1024, 'w') + R"("})");
  service.reply("POST", "/v1/nda/accept", 400, R"({"message":"nein\u001b]0;x\u0007"})");
  const Result<NdaDocument> fetched = fetchNda(service.baseUrl());
  EXPECT_FALSE(fetched.ok());
  EXPECT_LE(fetched.message.size(), kShownTextLimit);
  EXPECT_EQ(fetched.message.rfind("Wartung  www", 0), 0u) << fetched.message.substr(0, 40);
  // ESC and BEL are dropped and the printable rest of the sequence stays.
  EXPECT_EQ(acceptNda(service.baseUrl(), "r", "1").message, "nein]0;x");
}

// An endless reply and one dripped at 4 bytes a second end the sign-in with the network
// failure the pages already show, instead of filling memory or waiting for the server.
TEST(AccountRequests, EndlessOrDrippedRepliesEndAsNetworkFailures) {
  FakeAccountService service;
  // Failure messages name host and port without the scheme.
  const std::string host = service.baseUrl().substr(std::string("http://").size());
  const auto endless = [](size_t pieceSize, std::chrono::milliseconds pieceDelay) {
    return mirel::test::respondEndlessly('{', pieceSize, pieceDelay);
  };
  // Pieces of 16 KiB without a pause reach the size limit long before a time limit could matter.
  service.reply("POST", "/v1/login", endless(16 * 1024, std::chrono::milliseconds(0)));
  AuthResult result = loginWithPassword(service.baseUrl(), "u", "p", "", false);
  EXPECT_EQ(result.code, "network");
  EXPECT_EQ(result.message, "Keine Verbindung zu " + host + " (Antwort zu groß)");

  // At 4 bytes a second the size limit is far away, so only the total time can end this call. 700
  // ms is shorter than the pause of 1000 ms between pieces, and a limit on silence alone would be
  // restarted by each piece.
  service.reply("POST", "/v1/login", endless(4, std::chrono::milliseconds(1000)));
  AccountCallLimits limits;
  limits.totalTimeout = std::chrono::milliseconds(700);
  const Result<AccountReply> reply =
      accountRequest("POST", serviceUrl(service.baseUrl(), "/v1/login"), "{}", limits);
  EXPECT_EQ(reply.code, kErrorNetwork);
  EXPECT_EQ(reply.message, "Keine Verbindung zu " + host + " (Zeitüberschreitung)");
}

// Whole bodies are compared as text, which works because nlohmann::json keeps object keys sorted:
// "password" comes before "remember" and "username". An empty one-time code leaves "totp" out
// instead of sending an empty string.
TEST(AccountRequests, BodiesAreCompactSortedJsonWithTheRightHeaders) {
  FakeAccountService service;
  struct Row {
    const char* why;
    std::function<AuthResult(const std::string&)> call;
    std::string path;
    std::string body;
    bool viaSteam;
  };
  const Row rows[] = {
      {"password sign-in without a one-time code",
       [](const std::string& base) {
         return loginWithPassword(base, "Jörg \"J\"", "pw", "", true);
       },
       "/v1/login", R"({"password":"pw","remember":true,"username":"Jörg \"J\""})", false},
      {"password sign-in with a one-time code",
       [](const std::string& base) { return loginWithPassword(base, "u", "pw", "123456", false); },
       "/v1/login", R"({"password":"pw","remember":false,"totp":"123456","username":"u"})", false},
      {"Steam sign-in marks the session",
       [](const std::string& base) { return loginWithSteamTicket(base, "0a1b"); },
       "/v1/steam/login", R"({"ticket":"0a1b"})", true},
      {"Steam link leaves the mark to its caller",
       [](const std::string& base) { return linkSteamAccount(base, "0a1b", "u", "pw", ""); },
       "/v1/steam/link", R"({"password":"pw","ticket":"0a1b","username":"u"})", false},
      {"Steam link with a one-time code",
       [](const std::string& base) { return linkSteamAccount(base, "0a1b", "u", "pw", "9"); },
       "/v1/steam/link", R"({"password":"pw","ticket":"0a1b","totp":"9","username":"u"})", false},
      {"refresh", [](const std::string& base) { return refreshSession(base, "ref-9"); },
       "/v1/session/refresh", R"({"refreshToken":"ref-9"})", false},
  };
  // One service records the requests of all rows, so each call must add exactly one. A retry or an
  // extra request would show up here.
  size_t seen = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A base URL with two trailing slashes must still reach the endpoint.
    const AuthResult result = row.call(service.baseUrl() + "//");
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(result.value.token, "tok-1");
    EXPECT_EQ(result.value.viaSteam, row.viaSteam);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), seen + 1);
    const auto& request = requests.back();
    ++seen;
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, row.path);
    EXPECT_EQ(request.body, row.body);
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
}

// Without a refresh token the call ends on this side, under a code of its own, so it cannot be
// mistaken for a rejection by the service or a lost connection.
TEST(AccountRequests, RefreshWithoutTokenSendsNothing) {
  FakeAccountService service;
  const AuthResult result = refreshSession(service.baseUrl(), "");
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.code, "no_refresh");
  EXPECT_EQ(result.message, "Anmeldung abgelaufen, bitte neu anmelden.");
  EXPECT_TRUE(service.requests().empty());
}

TEST(AccountRequests, ServiceFailuresReachTheResult) {
  FakeAccountService service;
  service.reply("POST", "/v1/login", 401, R"({"error":"invalid_credentials","message":"Nein"})");
  service.reply("POST", "/v1/session/refresh", 502, "<html>Bad Gateway</html>");
  AuthResult login = loginWithPassword(service.baseUrl(), "u", "p", "", false);
  EXPECT_EQ(login.code, "invalid_credentials");
  EXPECT_EQ(login.message, "Nein");
  AuthResult refresh = refreshSession(service.baseUrl(), "r");
  // The connection worked and the reply was unreadable, so this is bad_response and not network.
  EXPECT_EQ(refresh.code, "bad_response");
}

TEST(AccountRequests, SlowButTimelyServiceIsWaitedFor) {
  FakeAccountService service;
  // The default limits must leave room for an answer that starts only after 1.5 seconds.
  service.reply("POST", "/v1/login", 200, sessionReplyBody("langsam", "t", ""),
                std::chrono::milliseconds(1500));
  AuthResult result = loginWithPassword(service.baseUrl(), "u", "p", "", false);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(result.value.username, "langsam");
}

TEST(Nda, FetchAndAccept) {
  FakeAccountService service;
  const Result<NdaDocument> agreement = fetchNda(service.baseUrl());
  ASSERT_TRUE(agreement.ok()) << agreement.message;
  const NdaDocument& document = agreement.value;
  EXPECT_EQ(document.version, "1");
  EXPECT_EQ(document.title, "Vertraulichkeit");
  EXPECT_EQ(document.text, "Bitte schweigen.");
  // at() throws when no request was recorded, which fails the test instead of reading past the
  // end.
  const auto fetched = service.requestsTo("/v1/nda").at(0);
  EXPECT_EQ(fetched.method, "GET");
  EXPECT_EQ(fetched.body, "");
  EXPECT_FALSE(fetched.hasHeader("Content-Type")) << "a GET without body has no content type";
  EXPECT_EQ(fetched.header("Accept"), "application/json");

  EXPECT_TRUE(acceptNda(service.baseUrl(), "ref-1", "1").ok()) << "204 without a body";
  const auto accepted = service.requestsTo("/v1/nda/accept").at(0);
  EXPECT_EQ(accepted.body, R"({"refreshToken":"ref-1","version":"1"})");
  EXPECT_EQ(accepted.header("Content-Type"), "application/json");
}

// Both calls get the same reply but read it differently. Fetching needs the document, so an HTML
// page or a numeric version is bad_response. Accepting needs only the status: the HTML page gives
// its own status text under http_error, and a 200 succeeds whatever its body holds.
TEST(Nda, FailureTexts) {
  struct Row {
    const char* why;
    int status;
    std::string body;
    std::string fetchError;  // prefix for JSON library texts
    std::string fetchCode;
    std::string acceptError;
  };
  const Row rows[] = {
      {"the service's message", 403, R"({"message":"Kein Zugriff"})", "Kein Zugriff", kErrorHttp,
       "Kein Zugriff"},
      {"no message", 500, "", "Vereinbarung nicht abrufbar (500)", kErrorHttp,
       "Zustimmung nicht gespeichert (500)"},
      {"an HTML page", 502, "<html></html>", "[json.exception.parse_error", kErrorBadResponse,
       "Zustimmung nicht gespeichert (502)"},
      {"a field of the wrong type", 200, R"({"version":1})", "[json.exception.type_error",
       kErrorBadResponse, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    FakeAccountService service;
    service.reply("GET", "/v1/nda", row.status, row.body);
    service.reply("POST", "/v1/nda/accept", row.status, row.body);
    const Result<NdaDocument> fetched = fetchNda(service.baseUrl());
    EXPECT_EQ(fetched.code, row.fetchCode);
    EXPECT_EQ(fetched.message.rfind(row.fetchError, 0), 0u) << fetched.message;
    EXPECT_EQ(fetched.value.title, "") << "nothing of a failed reply is kept";
    const Outcome accepted = acceptNda(service.baseUrl(), "r", "1");
    EXPECT_EQ(accepted.message, row.acceptError);
    // An empty expected text marks the row where accepting succeeds, and success has an empty
    // code.
    EXPECT_EQ(accepted.code, row.acceptError.empty() ? "" : kErrorHttp);
  }
}

TEST(AccountRequests, UnreachableDefaultServiceNamesHostAndReason) {
  // Holds the port bound without listening, so the connections below are refused at once. It must
  // live until the last call. The first call takes its address from default settings, which ties
  // that default to this port.
  mirel::test::ClosedLoopbackPort port(5188);
  ASSERT_TRUE(port.reserved()) << "something else uses 127.0.0.1:5188; stop it for this test";
  const std::string expected = "Keine Verbindung zu 127.0.0.1:5188 (Verbindung fehlgeschlagen)";
  const AuthResult result =
      loginWithPassword(LauncherSettings{}.accountServiceUrl, "u", "p", "", false);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.code, "network");
  EXPECT_EQ(result.message, expected);

  // Kept as Outcome because only code and message matter here, which lets one loop cover calls
  // with different value types. The trailing slash in the second address must not reach the
  // message.
  const Outcome failures[] = {
      fetchNda("http://127.0.0.1:5188"),
      acceptNda("http://127.0.0.1:5188/", "r", "1"),
      accountRequest("GET", "http://127.0.0.1:5188/health", ""),
  };
  for (const Outcome& failure : failures) {
    EXPECT_EQ(failure.code, kErrorNetwork);
    EXPECT_EQ(failure.message, expected);
  }
}

TEST(AccountRequests, TransportPolicyFailuresAreNetworkFailures) {
  // Plain HTTP to a host other than this machine is refused before any connection.
  const AuthResult result = loginWithPassword("http://konto.example:8080/api", "u", "p", "", false);
  EXPECT_EQ(result.code, "network");
  EXPECT_EQ(result.message,
            "Keine Verbindung zu konto.example:8080 (Klartext-HTTP ist nur für "
            "localhost/127.0.0.1 erlaubt (HTTPS erforderlich): konto.example)");
  // An empty base has no host to name, so two blanks stand before the bracket; the reason inside
  // is left open.
  const AuthResult empty = refreshSession("", "r");
  EXPECT_EQ(empty.code, "network");
  EXPECT_EQ(empty.message.rfind("Keine Verbindung zu  (", 0), 0u) << empty.message;
}

// An exact name wins, otherwise the first world is taken, and without worlds the result is a
// nameless one of kind "live". Asking for "b" therefore gives A, although B is in the list. A
// caller cannot tell from the result alone that its name was not found.
TEST(ResolveServer, NamedThenFirstThenEmptyLive) {
  SessionInfo session;
  EXPECT_EQ(resolveServer(session, "A").name, "");
  EXPECT_EQ(resolveServer(session, "A").kind, "live");
  ServerInfo a, b;
  a.name = "A";
  b.name = "B";
  b.kind = "test";
  session.servers = {a, b};
  EXPECT_EQ(resolveServer(session, "B").name, "B");
  EXPECT_EQ(resolveServer(session, "b").name, "A") << "names match byte for byte";
  EXPECT_EQ(resolveServer(session, "").name, "A");
}

}  // namespace
}  // namespace mirel::launcher
