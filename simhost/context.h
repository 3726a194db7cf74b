// The run the module is calling into. GlobalFunc, editBegin and the panel
// services' functions carry no context argument, so the host keeps one
// "current run" for the duration of each activation; every host function
// the module calls starts from it, under one shield (shielded below).
#ifndef QUORLINE_SIMHOST_CONTEXT_H
#define QUORLINE_SIMHOST_CONTEXT_H

#include <memory>
#include <string>
#include <vector>

#include "host/modeler_abi.h"
#include "simhost/panels.h"
#include "simhost/recorder.h"
#include "simhost/scenario.h"
#include "simhost/scene.h"
#include "simhost/session.h"

namespace simhost {

struct HostContext {
  Scene *scene = nullptr;
  const HostSettings *host = nullptr;
  PanelServices *panels = nullptr;
  std::string objectName;

  // The activation that is running, and its session once begun.
  ActivationRecord *record = nullptr;
  EditSession *session = nullptr;
  // Every session of the run, kept so that a module calling one after its
  // activation still reaches memory the host owns and is told so.
  std::vector<std::unique_ptr<EditSession>> sessions;

  // layerList's answers, one per layer type, so that a module holding the
  // foreground's text while it asks for the background's still reads it.
  std::string foregroundLayerText;
  std::string backgroundLayerText;
  // Set when the host itself could not record something (memory under
  // host.allocationLimit).
  bool hostOutOfMemory = false;
};

namespace detail {
// Set only by ActiveContext; read through currentContext().
extern HostContext *currentRun;
}  // namespace detail

// The current run, or null outside an activation. Inline: every call the
// module makes into the host starts here, a few million times per run.
inline HostContext *currentContext() { return detail::currentRun; }

// Makes `context` the current run for this object's life.
class ActiveContext {
 public:
  explicit ActiveContext(HostContext &context);
  ~ActiveContext();
  ActiveContext(const ActiveContext &) = delete;
  ActiveContext &operator=(const ActiveContext &) = delete;

 private:
  HostContext *previous_;
};

// The GlobalFunc handed to every activation.
void *QL_CALL hostGlobal(const char *name, int useCode);

// The editBegin of every LWModCommand.
MeshEditOp *QL_CALL hostEditBegin(int pointBuffer, int polygonBuffer, int mode);

// Runs `body`, a host function the module called; no exception may go back
// into the module. On failure the run is marked and `fallback` returned.
template <typename Result, typename Body>
Result shielded(Result fallback, Body &&body) noexcept {
  try {
    return body();
  } catch (...) {
    if (HostContext *context = currentContext())
      context->hostOutOfMemory = true;
    return fallback;
  }
}

template <typename Body>
void shieldedVoid(Body &&body) noexcept {
  try {
    body();
  } catch (...) {
    if (HostContext *context = currentContext())
      context->hostOutOfMemory = true;
  }
}

}  // namespace simhost

#endif
