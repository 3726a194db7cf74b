#include "host/services.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/huge_pages.h"

namespace ql {

void *lookupGlobal(GlobalFunc global, const char *name) {
  return global ? global(name, QL_GLOBAL_USE_TRANSIENT) : nullptr;
}

const LWMessageFuncs *lookupMessages(GlobalFunc global) {
  return static_cast<const LWMessageFuncs *>(
      lookupGlobal(global, LWMESSAGEFUNCS_GLOBAL));
}

const LWMessageFuncs *checkBackgroundLayer(GlobalFunc global, int *result) {
  *result = kServiceMissing;
  const LWMessageFuncs *messages = lookupMessages(global);
  if (!messages) return nullptr;
  const auto *query = static_cast<const LWStateQueryFuncs *>(
      lookupGlobal(global, LWSTATEQUERYFUNCS_GLOBAL));
  if (!query) return nullptr;
  const char *layers = query->layerList(OPLYR_BG, nullptr);
  if (!layers || layers[0] == '\0') {
    showWarning(messages, "non BG Layer");
    *result = 0;
    return nullptr;
  }
  return messages;
}

unsigned hostBuildNumber(GlobalFunc global) {
  const auto product = reinterpret_cast<std::uintptr_t>(
      lookupGlobal(global, LWPRODUCTINFO_GLOBAL));
  return (static_cast<unsigned>(product) & LWINF_BUILD_MASK) >>
         LWINF_BUILD_SHIFT;
}

void showInfo(const LWMessageFuncs *messages, const char *text) {
  messages->info(text, nullptr);
}

void showWarning(const LWMessageFuncs *messages, const char *text) {
  messages->warning(text, nullptr);
}

void showError(const LWMessageFuncs *messages, const char *text) {
  messages->error(text, nullptr);
}

bool readPointPosition(const MeshEditOp *edit, unsigned build, LWPntID point,
                       double *pos) {
  if (build >= kFastScanBuild) {
    edit->pointPos(edit->state, point, pos);
    return true;
  }
  const EDPointInfo *info = edit->pointInfo(edit->state, point);
  if (!info) return false;
  pos[0] = info->position[0];
  pos[1] = info->position[1];
  pos[2] = info->position[2];
  return true;
}

void *allocAlignedZeroed(std::size_t count, std::size_t size) {
  // calloc checks count * size for overflow and hands out fresh pages
  // without touching them; on the 64-bit hosts we build for its blocks are
  // 16-byte aligned, and a block that is not counts as not had.
  void *block = std::calloc(count ? count : 1, size ? size : 1);
  if (block && (reinterpret_cast<std::uintptr_t>(block) & 15u) != 0) {
    std::free(block);
    return nullptr;
  }
  // Large blocks are written point by point: on huge pages they fault
  // once per 2 MiB.
  adviseHugePages(block, count * size);
  return block;
}

void *allocAligned(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  const std::size_t bytes = count * size;
  void *block = std::malloc(bytes ? bytes : 1);
  if (block && (reinterpret_cast<std::uintptr_t>(block) & 15u) != 0) {
    std::free(block);
    return nullptr;
  }
  adviseHugePages(block, bytes);
  return block;
}

void freeAligned(void *block) { std::free(block); }

}  // namespace ql
