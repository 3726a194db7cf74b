#include "simhost/system.h"

#include "simhost/os.h"

#if defined(QL_HAVE_WINSTANDIN)
#include "platform/winapi.h"
#include "platform/winstandin_control.h"
#else
#include "simhost/windows_calls.h"
#endif

namespace simhost {

namespace {

// What the host itself finds after an activation, on top of the misuse the
// system saw: the clipboard left open (closed by `closeClipboard`) and
// blocks leaked since `blocksBefore`.
template <typename CloseClipboardFunc>
void addActivationProblems(std::vector<std::string> &problems,
                           bool clipboardOpen,
                           CloseClipboardFunc closeClipboard,
                           std::size_t blocksBefore, std::size_t blocksNow) {
  if (clipboardOpen) {
    problems.emplace_back(
        "the activation left the clipboard open (CloseClipboard was not "
        "called); the host closed it");
    closeClipboard();
  }
  if (blocksNow > blocksBefore)
    problems.push_back(
        "the activation leaked " + std::to_string(blocksNow - blocksBefore) +
        " global memory block(s): neither freed nor handed to the clipboard");
}

}  // namespace

#if defined(QL_HAVE_WINSTANDIN)

void resetSystem(const HostSettings &host) {
  qlStandinReset();
  qlStandinSetDesktop(host.desktopWidth, host.desktopHeight);
  qlStandinFailGlobalAlloc(host.failGlobalAlloc ? 1 : 0);
  qlStandinFailGlobalLock(host.failGlobalLock ? 1 : 0);
  qlStandinFailOpenClipboard(host.failOpenClipboard ? 1 : 0);
  qlStandinFailSetClipboardData(host.failSetClipboardData ? 1 : 0);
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
  addActivationProblems(
      problems, qlStandinClipboardIsOpen() != 0,
      [] {
        CloseClipboard();
        qlStandinClearProblems();
      },
      blocksBefore, qlStandinOutstandingBlocks());
  return problems;
}

#else

// The real system, with the module's calls of it passing through the host
// (windows_calls.h): its desktop is what it is (scenarios say where that
// shows), the failures are armed and the books kept on the way.
void resetSystem(const HostSettings &host) {
  windows::reset(host.failGlobalAlloc, host.failGlobalLock,
                 host.failOpenClipboard, host.failSetClipboardData);
}

std::size_t outstandingSystemBlocks() { return windows::outstandingBlocks(); }

std::optional<std::string> systemClipboard() {
  return windows::clipboardText();
}

std::vector<std::string> takeSystemProblems(std::size_t blocksBefore) {
  std::vector<std::string> problems = windows::takeProblems();
  addActivationProblems(problems, windows::clipboardIsOpen(),
                        windows::closeClipboard, blocksBefore,
                        windows::outstandingBlocks());
  return problems;
}

#endif

}  // namespace simhost
