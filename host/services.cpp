#include "host/services.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace ql {

void *lookupGlobal(GlobalFunc global, const char *name) {
  return global ? global(name, QL_GLOBAL_USE_TRANSIENT) : nullptr;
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

namespace {

// Large blocks are asked for on huge pages where Linux offers them on
// request: a block of a million points touched page by page otherwise pays
// one fault per 4 KiB, which costs a cold run as much as the work. Windows
// and kernels without the advice keep small pages.
void adviseLargeBlock(void *block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kWorthIt = std::size_t{4} << 20;
  if (!block || bytes < kWorthIt) return;
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  const auto page = static_cast<std::uintptr_t>(pageSize);
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t end = (begin + bytes) & ~(page - 1);
  if (end > first) {
    madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
  }
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace

void *allocAlignedZeroed(std::size_t count, std::size_t size) {
  // calloc checks count * size for overflow and hands out fresh pages
  // without touching them; on the 64-bit hosts we build for its blocks are
  // 16-byte aligned, and a block that is not counts as not had.
  void *block = std::calloc(count ? count : 1, size ? size : 1);
  if (block && (reinterpret_cast<std::uintptr_t>(block) & 15u) != 0) {
    std::free(block);
    return nullptr;
  }
  adviseLargeBlock(block, count * size);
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
  adviseLargeBlock(block, bytes);
  return block;
}

void freeAligned(void *block) { std::free(block); }

}  // namespace ql
