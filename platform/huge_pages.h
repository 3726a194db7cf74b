// Asks the system to back a large block with huge pages where it can
// (Linux transparent huge pages, when they are on request): one fault per
// 2 MiB instead of one per 4 KiB when the block is first written. A
// command that writes a record per point of a million-point mesh otherwise
// spends a third of its time on the faults. A hint only:
// nothing happens for blocks below a few huge pages, on kernels without
// the advice or on other systems. Shared by the module's allocations and
// the host's own large records.
#ifndef QUORLINE_PLATFORM_HUGE_PAGES_H
#define QUORLINE_PLATFORM_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace ql {

inline void adviseHugePages(void *block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kWorthIt = std::size_t{4} << 20;
  if (!block || bytes < kWorthIt) return;
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  // The range given to the system must start on a page of the block's own.
  const auto page = static_cast<std::uintptr_t>(pageSize);
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t end = (begin + bytes) & ~(page - 1);
  if (end <= first) return;
  // Refused (no transparent huge pages in this kernel): the block simply
  // keeps small pages.
  madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace ql

#endif
