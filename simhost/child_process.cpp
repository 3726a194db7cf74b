// Child processes of the simulated host. POSIX first, then Windows.
#include "simhost/child_process.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "simhost/errors.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
extern char **environ;
#endif

namespace simhost::os {

namespace {

// Short enough to notice a finished child at once, long enough not to
// spin: a case takes tens of milliseconds at the least.
constexpr std::chrono::milliseconds kPollInterval{5};
// Starting a process fails now and then for want of a moment's resources.
constexpr int kStartAttempts = 4;

}  // namespace

#if !defined(_WIN32)

namespace {

std::string signalText(int signal) {
  const char *name = sigabbrev_np(signal);
  const char *words = strsignal(signal);
  std::string text =
      name ? std::string("SIG") + name : "signal " + std::to_string(signal);
  if (words) text += std::string(" (") + words + ")";
  return text;
}

}  // namespace

ChildEnding runChild(const std::filesystem::path &program,
                     const std::vector<std::string> &arguments,
                     const std::filesystem::path &outputFile,
                     double timeoutSeconds) {
  ChildEnding ending;
  std::vector<std::string> words;
  words.push_back(program.string());
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!outputFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t child = 0;
  int failed = 0;
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    failed =
        posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    if (failed != EAGAIN || attempt == kStartAttempts) break;
    std::this_thread::sleep_for(kPollInterval * (20 * attempt));
  }
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    ending.crash =
        std::string("cannot start ") + argv[0] + ": " + std::strerror(failed);
    return ending;
  }

  // Beyond about three years the clock's count would overflow: no limit.
  const bool limited = timeoutSeconds < 1.0e8;
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(limited ? timeoutSeconds : 0.0));
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      ending.crash = std::string("lost the child: ") + std::strerror(errno);
      return ending;
    }
    if (limited && std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      ending.kind = ChildEnding::Kind::kTimedOut;
      return ending;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (WIFSIGNALED(status)) {
    ending.kind = ChildEnding::Kind::kCrashed;
    ending.crash = signalText(WTERMSIG(status));
  } else {
    ending.kind = ChildEnding::Kind::kExited;
    ending.exitCode = WEXITSTATUS(status);
  }
  return ending;
}

std::filesystem::path programFile() {
  std::error_code error;
  std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self;
}

void prepareChildProcess() {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

std::optional<std::uint64_t> residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return std::nullopt;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

PrivateFolder::PrivateFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quorline-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw InputError("cannot make a temporary folder in " +
                     std::filesystem::temp_directory_path().string() + ": " +
                     std::strerror(errno));
  path_ = pattern;
}

#else  // _WIN32

namespace {

// The command-line quoting that the C runtime's argument parser undoes.
void appendQuoted(std::wstring &line, const std::wstring &word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  for (auto it = word.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != word.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == word.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(backslashes, L'\\');
      line += *it;
    }
  }
  line += L'"';
}

std::wstring wide(const std::string &text) {
  return std::filesystem::path(text).wstring();
}

std::string exceptionText(DWORD code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(code));
  std::string text = std::string("exception ") + hex;
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return text + " (access violation)";
    case EXCEPTION_STACK_OVERFLOW:
      return text + " (stack overflow)";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return text + " (illegal instruction)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return text + " (integer division by zero)";
    case 0xC0000409u:
      return text + " (stack buffer overrun or fast fail)";
    case 0xC0000374u:
      return text + " (heap corruption)";
    default:
      return text;
  }
}

// Handles made inheritable only while one child is being created, so that
// a child started at the same time from another thread gets none of them.
std::mutex &creationLock() {
  static std::mutex lock;
  return lock;
}

LONG WINAPI endWithExceptionCode(EXCEPTION_POINTERS *pointers) {
  TerminateProcess(GetCurrentProcess(),
                   pointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

ChildEnding runChild(const std::filesystem::path &program,
                     const std::vector<std::string> &arguments,
                     const std::filesystem::path &outputFile,
                     double timeoutSeconds) {
  ChildEnding ending;
  std::wstring line;
  appendQuoted(line, program.wstring());
  for (const std::string &word : arguments) {
    line += L' ';
    appendQuoted(line, wide(word));
  }

  PROCESS_INFORMATION process{};
  {
    std::lock_guard<std::mutex> hold(creationLock());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!outputFile.empty())
      output = CreateFileW(outputFile.wstring().c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output != INVALID_HANDLE_VALUE
                             ? output
                             : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = output != INVALID_HANDLE_VALUE
                            ? output
                            : GetStdHandle(STD_ERROR_HANDLE);
    // Under load wine now and then refuses a start it grants a moment
    // later (ERROR_INTERNAL_ERROR): a few tries before giving up.
    BOOL started = FALSE;
    DWORD error = 0;
    for (int attempt = 1; attempt <= kStartAttempts && !started; ++attempt) {
      started = CreateProcessW(program.wstring().c_str(), line.data(), nullptr,
                               nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &process);
      error = started ? 0 : GetLastError();
      if (!started && attempt < kStartAttempts)
        Sleep(static_cast<DWORD>(100 * attempt));
    }
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (!started) {
      ending.crash = "cannot start " + program.string() + ": error " +
                     std::to_string(error);
      return ending;
    }
  }
  CloseHandle(process.hThread);
  const double milliseconds = timeoutSeconds * 1000.0;
  const DWORD wait = WaitForSingleObject(
      process.hProcess,
      milliseconds >= 4.0e9 ? INFINITE : static_cast<DWORD>(milliseconds));
  if (wait != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    ending.kind = ChildEnding::Kind::kTimedOut;
    return ending;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  // Exit statuses from 0xC0000000 up are the system's exception codes: no
  // program ends that way on purpose.
  if (code >= 0xC0000000u) {
    ending.kind = ChildEnding::Kind::kCrashed;
    ending.crash = exceptionText(code);
  } else {
    ending.kind = ChildEnding::Kind::kExited;
    ending.exitCode = static_cast<int>(code);
  }
  return ending;
}

std::filesystem::path programFile() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(),
                                      static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

void prepareChildProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(endWithExceptionCode);
}

std::optional<std::uint64_t> residentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    return std::nullopt;
  return static_cast<std::uint64_t>(counters.WorkingSetSize);
}

PrivateFolder::PrivateFolder() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  const unsigned long long stamp = GetTickCount64();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / ("quorline-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(stamp + attempt));
    // Fails when the name is taken: never a folder someone made first.
    if (CreateDirectoryW(candidate.wstring().c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
  throw InputError("cannot make a temporary folder in " + base.string());
}

#endif

PrivateFolder::~PrivateFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace simhost::os
