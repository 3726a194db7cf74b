#include "simhost/system.h"

#include "simhost/os.h"

#if defined(QL_HAVE_WINSTANDIN)
#include "platform/winapi.h"
#include "platform/winstandin_control.h"
#endif

namespace simhost {

#if defined(QL_HAVE_WINSTANDIN)

void resetSystem(const HostSettings &host) {
  qlStandinReset();
  qlStandinSetDesktop(host.desktopWidth, host.desktopHeight);
  qlStandinFailGlobalAlloc(host.failGlobalAlloc ? 1 : 0);
  qlStandinFailOpenClipboard(host.failOpenClipboard ? 1 : 0);
}

std::size_t outstandingSystemBlocks() { return qlStandinOutstandingBlocks(); }

std::optional<std::string> systemClipboard() {
  const char *text = qlStandinClipboardText();
  if (!text) return std::nullopt;
  return std::string(text);
}

std::vector<std::string> takeSystemProblems(std::size_t blocksBefore) {
  std::vector<std::string> problems;
  const int count = qlStandinProblemCount();
  for (int i = 0; i < count; ++i)
    if (const char *text = qlStandinProblem(i)) problems.emplace_back(text);
  qlStandinClearProblems();
  if (qlStandinClipboardIsOpen()) {
    problems.emplace_back(
        "the activation left the clipboard open (CloseClipboard was not "
        "called); the host closed it");
    CloseClipboard();
    qlStandinClearProblems();
  }
  const std::size_t now = qlStandinOutstandingBlocks();
  if (now > blocksBefore)
    problems.push_back(
        "the activation leaked " + std::to_string(now - blocksBefore) +
        " global memory block(s): neither freed nor handed to the clipboard");
  return problems;
}

#elif defined(_WIN32)

// The real system: its desktop is what it is (scenarios say where that
// shows) and failures cannot be armed.
void resetSystem(const HostSettings &) { os::emptySystemClipboard(); }
std::size_t outstandingSystemBlocks() { return 0; }
std::optional<std::string> systemClipboard() {
  return os::systemClipboardText();
}
std::vector<std::string> takeSystemProblems(std::size_t) { return {}; }

#else

// No stand-in in this build: the module's Windows calls are not played.
void resetSystem(const HostSettings &) {}
std::size_t outstandingSystemBlocks() { return 0; }
std::optional<std::string> systemClipboard() { return std::nullopt; }
std::vector<std::string> takeSystemProblems(std::size_t) { return {}; }

#endif

}  // namespace simhost
