// The transport's own number and text beside a failure the tests provoke: libcurl's CURLcode
// on Linux, WinHTTP's error on Windows. The outcome (FailureCode) is the same on both.
#pragma once

#include <cstdint>

namespace mirel::net::test_codes {

#ifdef _WIN32
inline constexpr int32_t kTimeout = 12002;        // ERROR_WINHTTP_TIMEOUT
inline constexpr int32_t kCannotConnect = 12029;  // ERROR_WINHTTP_CANNOT_CONNECT
inline constexpr int32_t kCutShort = 12030;       // ERROR_WINHTTP_CONNECTION_ERROR
inline constexpr const char kCutShortText[] = "Verbindung fehlgeschlagen";
#else
inline constexpr int32_t kTimeout = 28;       // CURLE_OPERATION_TIMEDOUT
inline constexpr int32_t kCannotConnect = 7;  // CURLE_COULDNT_CONNECT
inline constexpr int32_t kCutShort = 18;      // CURLE_PARTIAL_FILE
inline constexpr const char kCutShortText[] = "Netzwerkfehler 18";
#endif

// Under Wine a call waiting on the server (for the response headers, or for more of a body
// that stalls) ends only when the server sends or closes: neither the receive time-out nor
// closing the request cuts it short (docs/windows.md, where Wine differs). Cases that depend
// on it skip their check there with this reason.
inline constexpr const char kWineWaitsForTheServer[] =
    "under Wine a waiting call ends only with the server (docs/windows.md)";

}  // namespace mirel::net::test_codes
