#include "updater/console.h"

#include <cstdio>

namespace mirel::updater {
namespace {

class StandardConsole : public Console {
 public:
  void out(std::string_view text) override { write(stdout, text); }
  void err(std::string_view text) override { write(stderr, text); }

 private:
  // One lock for both streams: the progress line on standard error must not land between
  // the halves of anything either.
  void write(std::FILE* stream, std::string_view text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }

  std::mutex mutex_;
};

}  // namespace

Console& standardConsole() {
  static StandardConsole console;
  return console;
}

void CapturingConsole::out(std::string_view text) {
  std::lock_guard lock(mutex_);
  out_.append(text);
}

void CapturingConsole::err(std::string_view text) {
  std::lock_guard lock(mutex_);
  err_.append(text);
}

std::string CapturingConsole::outText() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string CapturingConsole::errText() const {
  std::lock_guard lock(mutex_);
  return err_;
}

}  // namespace mirel::updater
