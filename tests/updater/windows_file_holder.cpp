// A Windows program that keeps files in use for the replacement tests: while it runs, its own
// program file is mapped (Windows lets it be renamed but neither overwritten nor deleted),
// and with a third argument it also holds that file open without any sharing.
//   windows_file_holder.exe READY_FILE STOP_FILE [FILE_TO_HOLD]
// Writes its process id into READY_FILE once everything is held, then runs until STOP_FILE
// exists (two minutes at most). Exit 0; 2 when the file to hold cannot be opened.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 1;
  HANDLE held = INVALID_HANDLE_VALUE;
  if (argc > 3) {
    held = ::CreateFileW(argv[3], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (held == INVALID_HANDLE_VALUE) return 2;
  }
  const std::string pid = std::to_string(::GetCurrentProcessId());
  HANDLE ready = ::CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  ::WriteFile(ready, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  ::CloseHandle(ready);
  for (int step = 0; step < 2400; ++step) {
    if (::GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES) break;
    ::Sleep(50);
  }
  if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
  return 0;
}
