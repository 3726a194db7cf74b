// The globals the host answers and the start of every mesh-edit session.
#include "simhost/context.h"

#include <cstdint>
#include <cstring>

#include "simhost/os.h"

namespace simhost {

namespace detail {
HostContext *currentRun = nullptr;
}  // namespace detail

namespace {

void recordMessage(const char *kind, const char *line1, const char *line2) {
  shieldedVoid([&] {
    HostContext *context = currentContext();
    if (!context || !context->record) return;
    ActivationRecord &record = *context->record;
    if (!line1) {
      record.violations.add(
          "null message",
          std::string(kind) + " called with a null text; shown as empty");
    }
    if (line2) {
      // A second line is shown by the host, so it is read; keep the excerpt
      // short in case it is not a text at all.
      std::string second(line2, strnlen(line2, 200));
      record.violations.add(
          "second message line",
          std::string(kind) + "(\"" + (line1 ? line1 : "") +
              "\") passed a second line \"" + second +
              "\": every message is one line with a null second line");
    }
    record.messages.push_back(MessageRecord{kind, line1 ? line1 : ""});
  });
}

void QL_CALL messageInfo(const char *line1, const char *line2) {
  recordMessage("info", line1, line2);
}
void QL_CALL messageError(const char *line1, const char *line2) {
  recordMessage("error", line1, line2);
}
void QL_CALL messageWarning(const char *line1, const char *line2) {
  recordMessage("warning", line1, line2);
}

LWMessageFuncs messageFuncs = {messageInfo, messageError, messageWarning};

// The layers the host shows for a layer type: the foreground's always, the
// background's only when the scene has a background layer.
const std::vector<LayerRange> *layersOf(int layerType) {
  HostContext *context = currentContext();
  if (!context || !context->scene) return nullptr;
  if (layerType == OPLYR_FG) return &context->scene->foreground.layers;
  if (layerType == OPLYR_BG && context->host->backgroundLayer)
    return &context->scene->background.layers;
  return nullptr;
}

int QL_CALL queryNumLayers() {
  const auto *fg = layersOf(OPLYR_FG);
  const auto *bg = layersOf(OPLYR_BG);
  return static_cast<int>((fg ? fg->size() : 0) + (bg ? bg->size() : 0));
}

unsigned int QL_CALL queryLayerMask(int layerType) {
  unsigned mask = 0;
  if (const auto *layers = layersOf(layerType))
    for (const LayerRange &layer : *layers)
      if (layer.number >= 1 && layer.number <= 32)
        mask |= 1u << (layer.number - 1);
  return mask;
}

const char *QL_CALL querySurface() { return "Default"; }

const char *QL_CALL queryLayerList(int layerType, const char *) {
  return shielded("", [&]() -> const char * {
    HostContext *context = currentContext();
    if (!context) return "";
    if (layerType != OPLYR_FG && layerType != OPLYR_BG) return "";
    std::string &text = layerType == OPLYR_FG ? context->foregroundLayerText
                                              : context->backgroundLayerText;
    text.clear();
    if (const auto *layers = layersOf(layerType)) {
      for (const LayerRange &layer : *layers) {
        if (!text.empty()) text += ' ';
        text += std::to_string(layer.number);
      }
    }
    return text.c_str();
  });
}

const char *QL_CALL queryObject() {
  HostContext *context = currentContext();
  return context ? context->objectName.c_str() : "";
}

LWStateQueryFuncs stateQuery = {queryNumLayers, queryLayerMask, querySurface,
                                queryLayerList, queryObject};

}  // namespace

ActiveContext::ActiveContext(HostContext &context)
    : previous_(detail::currentRun) {
  detail::currentRun = &context;
}

ActiveContext::~ActiveContext() { detail::currentRun = previous_; }

void *QL_CALL hostGlobal(const char *name, int) {
  return shielded(static_cast<void *>(nullptr), [&]() -> void * {
    HostContext *context = currentContext();
    if (!context || !name || context->host->withholds(name)) return nullptr;
    if (std::strcmp(name, LWMESSAGEFUNCS_GLOBAL) == 0) return &messageFuncs;
    if (std::strcmp(name, LWPRODUCTINFO_GLOBAL) == 0)
      return reinterpret_cast<void *>(
          static_cast<std::uintptr_t>(context->host->build)
          << LWINF_BUILD_SHIFT);
    if (std::strcmp(name, LWSTATEQUERYFUNCS_GLOBAL) == 0) return &stateQuery;
    if (std::strcmp(name, LWHOSTDISPLAYINFO_GLOBAL) == 0) {
      static HostDisplayInfo display = {os::hostInstance(), os::hostWindow()};
      return &display;
    }
    if (std::strcmp(name, LWPANELFUNCS_GLOBAL) == 0)
      return context->panels ? context->panels->funcs() : nullptr;
    return nullptr;
  });
}

MeshEditOp *QL_CALL hostEditBegin(int, int, int mode) {
  return shielded(static_cast<MeshEditOp *>(nullptr), [&]() -> MeshEditOp * {
    HostContext *context = currentContext();
    if (!context || !context->record) return nullptr;
    ActivationRecord &record = *context->record;
    if (record.editBeginMode) {
      record.violations.add(
          "second editBegin",
          "editBegin called a second time in one activation (mode " +
              std::to_string(mode) + "): refused");
      return nullptr;
    }
    record.editBeginMode = mode;
    if (context->host->refuseEdit) return nullptr;
    context->sessions.push_back(
        std::make_unique<EditSession>(*context->scene, *context->host, record));
    context->session = context->sessions.back().get();
    return context->session->op();
  });
}

}  // namespace simhost
