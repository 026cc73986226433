#include "engine/download_retry.h"

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace mirel::launcher {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// "HTTP status 503 for <url>" gives 503; anything else 0.
int httpStatusOf(std::string_view text) {
  constexpr std::string_view prefix = "HTTP status ";
  if (!startsWith(text, prefix)) return 0;
  int status = 0;
  for (char c : text.substr(prefix.size())) {
    if (c < '0' || c > '9') break;
    status = status * 10 + (c - '0');
    if (status > 999) return 0;
  }
  return status;
}

// Waits `pause`, in short steps so that a cancel or pause is noticed quickly.
void waitBetweenAttempts(std::chrono::milliseconds pause, const std::atomic<bool>& cancelFlag,
                         const std::atomic<bool>& pauseFlag,
                         const std::function<void()>& waitWhilePaused) {
  constexpr std::chrono::milliseconds kStep{20};
  const auto deadline = std::chrono::steady_clock::now() + pause;
  for (;;) {
    if (cancelFlag.load()) throw std::runtime_error("download cancelled");
    if (pauseFlag.load() && waitWhilePaused) {
      waitWhilePaused();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kStep, deadline - now));
  }
}

}  // namespace

bool isTransientDownloadFailure(std::string_view text) {
  // Texts of the HTTP client for failures of the connection itself.
  static constexpr std::array<std::string_view, 5> kTransportTexts = {
      "Zeitüberschreitung", "Host nicht gefunden", "Verbindung fehlgeschlagen",
      "Ungültige Serverantwort", "HTTP-Status nicht lesbar"};
  for (std::string_view transport : kTransportTexts) {
    if (text == transport) return true;
  }
  if (startsWith(text, "Netzwerkfehler ") || startsWith(text, "WinHTTP-Fehler ") ||
      startsWith(text, "HTTP failed for ") || startsWith(text, "incomplete download for ")) {
    return true;
  }
  const int status = httpStatusOf(text);
  return status == 429 || (status >= 500 && status <= 599);
}

void retryTransient(const std::function<void()>& attempt, const RetryPolicy& policy,
                    const std::atomic<bool>& cancelFlag, const std::atomic<bool>& pauseFlag,
                    const std::function<void()>& waitWhilePaused) {
  auto pause = policy.firstPause;
  for (int32_t failures = 0;; ++failures) {
    try {
      attempt();
      return;
    } catch (const std::exception& error) {
      const bool transient = policy.isTransient ? policy.isTransient(error.what())
                                                : isTransientDownloadFailure(error.what());
      if (!transient || failures >= policy.retries) throw;
    }
    // A cancel that arrived meanwhile ends the series as a cancel, not as the failure that
    // would otherwise have been retried.
    waitBetweenAttempts(pause, cancelFlag, pauseFlag, waitWhilePaused);
    pause *= 2;
  }
}

}  // namespace mirel::launcher
