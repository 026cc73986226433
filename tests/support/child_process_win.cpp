/*
 * Starts a child with CreateProcessW, hands it inheritable handles for its input and output, and
 * follows it through its process handle. running() is where the exit code is stored and `reaped_`
 * set, and the other methods go by that flag. The handle stays valid after the child ends, until
 * the destructor closes it.
 */
#include <windows.h>

#include <cwctype>
#include <map>
#include <stdexcept>
#include <thread>

#include "platform/win_text.h"
#include "support/child_process.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"

namespace mirel::test {
namespace {

using platform::narrow;
using platform::widen;

// Changes ASCII letters only; other bytes stay as they are, so names that differ in the case of
// other letters remain separate entries.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Names compare without case on Windows.
std::vector<std::string> childEnvironment(const ProgramOptions& options,
                                          const std::filesystem::path& outputDir) {
  std::map<std::string, std::string> entries;
  auto put = [&](const std::string& text) {
    // The search starts at index 1 because Windows keeps entries whose name begins with '='. For
    // "=C:=C:\work" it finds index 3 and the key is "=C:"; from index 0 the key would be empty.
    entries[upper(text.substr(0, text.find('=', 1)))] = text;
  };
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    // The block is a run of zero-terminated strings closed by an empty one; the + 1 steps over
    // each terminator.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      put(narrow(entry));
    }
    ::FreeEnvironmentStringsW(block);
  }
  // The programs keep their support log below the user's data folder: a child writes it
  // beside its output, never into the user's own folder, unless the test chose one.
  put("LOCALAPPDATA=" + (outputDir / "config").string());
  put("XDG_CONFIG_HOME=" + (outputDir / "config").string());
  for (const std::string& name : options.unsetEnvironment) entries.erase(upper(name));
  for (const std::string& text : options.setEnvironment) put(text);
  std::vector<std::string> result;
  // The map yields entries sorted by upper-case name, the order Windows documents for an
  // environment block.
  for (auto& [name, text] : entries) result.push_back(text);
  return result;
}

HANDLE inheritableFile(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  // The share modes let the test read the output while the child still has the file open for
  // writing.
  return ::CreateFileW(path.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ProgramOptions& options) {
  if (argv.empty()) throw std::runtime_error("no program to run");
  outputDir_ = createUniqueFolder("child");
  std::vector<std::string> arguments = argv;
  std::filesystem::path program = widen(arguments[0]);
  // Given "bin/updater" with "bin/updater.exe" on disk, the latter is started, while the command
  // line keeps argv[0] as the test wrote it.
  if (!program.has_extension() && std::filesystem::exists(program.string() + ".exe")) {
    program += ".exe";
  }
  const std::vector<std::string> environment = childEnvironment(options, outputDir_);
  std::wstring line = platform::windowsCommandLine(arguments);
  std::wstring block = platform::windowsEnvironmentBlock(environment);

  platform::OwnedHandle input(inheritableFile(L"NUL", false));
  platform::OwnedHandle out(inheritableFile(outputDir_ / "out", true));
  platform::OwnedHandle err(inheritableFile(outputDir_ / "err", true));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();
  PROCESS_INFORMATION information{};
  const std::wstring folder = options.workingDir.wstring();
  // TRUE lets the child inherit the three handles, without which the standard handles in `startup`
  // would be of no use to it. The command line is passed as a writable buffer because
  // CreateProcessW may modify it.
  if (!::CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(),
                        folder.empty() ? nullptr : folder.c_str(), &startup, &information)) {
    // Read before the cleanup, whose own system calls could replace the error code.
    const DWORD error = ::GetLastError();
    std::error_code ignored;
    std::filesystem::remove_all(outputDir_, ignored);
    throw std::runtime_error("cannot start " + argv[0] + ": " + platform::windowsErrorText(error));
  }
  ::CloseHandle(information.hThread);
  process_ = information.hProcess;
  pid_ = static_cast<pid_t>(information.dwProcessId);
  deadline_ = std::chrono::steady_clock::now() + options.timeLimit;
}

ChildProcess::~ChildProcess() {
  // TerminateProcess does not wait for the end, so the wait that follows lets the child's files
  // close before the folder is removed. 137 is 128 + 9, as kill(kKillSignal) gives.
  if (!reaped_) {
    ::TerminateProcess(process_, 137);
    ::WaitForSingleObject(process_, INFINITE);
  }
  ::CloseHandle(process_);
  std::error_code ignored;
  std::filesystem::remove_all(outputDir_, ignored);
}

bool ChildProcess::running() {
  if (reaped_) return false;
  if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
    // The exit code is asked for only once the handle is signalled; earlier the call would report
    // STILL_ACTIVE.
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    status_ = static_cast<int>(code);
    reaped_ = true;
  }
  return !reaped_;
}

void ChildProcess::kill(int signal) {
  if (!reaped_) ::TerminateProcess(process_, static_cast<UINT>(128 + signal));
}

ProgramResult ChildProcess::wait() {
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline_) {
      timedOut_ = true;
      ::TerminateProcess(process_, 137);
      ::WaitForSingleObject(process_, INFINITE);
      // Called for its effect: it stores the exit code and sets `reaped_`, so the destructor does
      // not terminate the child again.
      running();
      break;
    }
    ::WaitForSingleObject(process_, 2);
  }
  ProgramResult result;
  result.exitCode = status_;
  result.timedOut = timedOut_;
  result.out = readFile(outputDir_ / "out");
  result.err = readFile(outputDir_ / "err");
  return result;
}

}  // namespace mirel::test
