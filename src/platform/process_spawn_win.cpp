#include "platform/process_spawn.h"

#include <vector>

#include "platform/paths.h"
#include "platform/win_text.h"

namespace mirel::platform {
namespace {

// The standard three of this process, as far as they exist and can be inherited.
std::vector<HANDLE> standardHandles() {
  std::vector<HANDLE> handles;
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) continue;
    bool known = false;
    for (HANDLE seen : handles) known = known || seen == handle;
    if (!known) handles.push_back(handle);
  }
  return handles;
}

// The list of handles a child may inherit: only those named, never every inheritable one.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    if (handles_.empty()) return;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialised_ = true;
    if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      list_ = list;
    }
  }
  ~InheritedHandles() {
    if (initialised_)
      ::DeleteProcThreadAttributeList(
          reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  // Null when no list could be made: then the child inherits nothing.
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }
  const std::vector<HANDLE>& handles() const { return handles_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  bool initialised_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

void setEnvironmentEntry(std::vector<std::string>& environment, std::string_view name,
                         const std::optional<std::string>& value) {
  std::erase_if(environment, [&](const std::string& entry) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  });
  if (value) environment.push_back(std::string(name) + "=" + *value);
}

struct ChildProcess::Native {
  OwnedHandle process;
  DWORD id = 0;
};

ChildProcess::ChildProcess() = default;
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;

bool ChildProcess::started() const { return native_ != nullptr; }

ProcessId ChildProcess::id() const { return native_ ? static_cast<ProcessId>(native_->id) : 0; }

bool ChildProcess::collectIfEnded() {
  if (!native_) return true;
  if (::WaitForSingleObject(native_->process.get(), 0) == WAIT_TIMEOUT) return false;
  native_.reset();
  return true;
}

bool spawnProcess(const ProcessLaunch& launch, ChildProcess& child, std::string& error) {
  child = ChildProcess();
  std::wstring line = windowsCommandLine(launch.arguments);
  std::wstring environment = windowsEnvironmentBlock(launch.environment);
  InheritedHandles inherited(standardHandles());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  BOOL inherit = FALSE;
  if (inherited.list()) {
    startup.lpAttributeList = inherited.list();
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    inherit = TRUE;
  }
  PROCESS_INFORMATION started{};
  // The program is named exactly (no search path); the command line only carries arguments.
  const std::wstring program = launch.program.native();
  const std::wstring folder = launch.workingDirectory.native();
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherit, flags,
                        environment.data(), folder.empty() ? nullptr : folder.c_str(),
                        &startup.StartupInfo, &started)) {
    error =
        "cannot start " + pathToUtf8(launch.program) + ": " + windowsErrorText(::GetLastError());
    return false;
  }
  ::CloseHandle(started.hThread);
  child.native_ = std::make_unique<ChildProcess::Native>();
  child.native_->process.reset(started.hProcess);
  child.native_->id = started.dwProcessId;
  return true;
}

}  // namespace mirel::platform
