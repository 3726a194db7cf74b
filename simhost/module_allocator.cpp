/*
 * Wraps the allocation functions a module imports so that its calls can be numbered, refused and
 * matched with their frees. routineFor turns an import name into a wrapper. An allocating wrapper
 * asks admit, calls the real function and passes the result to keep; a freeing one calls forget
 * and then the real function. All of them share one ledger without a lock, so they must stay on a
 * single thread. beginActivation empties that ledger and switches counting on, and endActivation
 * reads the totals before it wipes them. The byte limit is set separately and outlasts both.
 */
#include "simhost/module_allocator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

// memalign, valloc and pvalloc; _aligned_malloc and its kin on Windows.
#include <malloc.h>

namespace simhost::allocations {

namespace {

// The books shared by the wrappers. heldBytes must equal the sum of the sizes in blocks, so an
// insert, overwrite or erase has to adjust both; admit subtracts from it unsigned and would wrap
// if it fell behind.
struct Ledger {
  bool counting = false;
  // Refused calls are included, because admit raises this before it decides.
  std::uint64_t calls = 0;
  // Compared after calls has been raised, so a value of 0 matches no call.
  std::optional<std::uint64_t> failAt;
  // Set only by a failAt refusal; a call turned down by byteLimit leaves it empty.
  std::optional<std::uint64_t> failed;
  // The blocks allocated since counting began, with their sizes.
  // By address: a block's address is still a key once realloc has moved
  // it.
  std::unordered_map<std::uintptr_t, std::size_t> blocks;
  std::uint64_t heldBytes = 0;
  // Stays in force across activations until unlimitBytes, though admit consults it only while
  // counting.
  std::optional<std::uint64_t> byteLimit;
};

// A function-local static is built on first use, so the books are ready even for a caller that
// runs during static initialisation.
Ledger &ledger() {
  static Ledger books;
  return books;
}

// One allocation call asking for `wanted` bytes while `released` bytes of
// a block it replaces go back: counted, and false when it is to fail.
bool admit(std::size_t wanted, std::size_t released) {
  Ledger &l = ledger();
  if (!l.counting) return true;
  ++l.calls;
  // Tested ahead of the byte limit, so a call that both would refuse is still reported in failed.
  if (l.failAt && l.calls == *l.failAt) {
    l.failed = l.calls;
    return false;
  }
  if (l.byteLimit) {
    // released comes from sizeOf, which gives 0 for a block not on the books, so it cannot exceed
    // heldBytes and the subtraction does not wrap.
    const std::uint64_t held = l.heldBytes - released;
    // Written without held + wanted, which could overflow; the first test keeps the subtraction in
    // the second from wrapping. With a limit of 1000 and 700 held, growing a 200-byte block leaves
    // held at 500: a request for 500 passes, since 500 > 500 is false, while 501 is refused, since
    // 500 > 499.
    if (wanted > *l.byteLimit || held > *l.byteLimit - wanted) return false;
  }
  return true;
}

std::uintptr_t addressOf(const void *block) {
  return reinterpret_cast<std::uintptr_t>(block);
}

// Ignored when nothing is counting; otherwise the block goes on the books.
// The books' own memory is the host's: when it cannot be had the block is
// simply not watched.
void keep(void *block, std::size_t size) {
  Ledger &l = ledger();
  if (!l.counting || block == nullptr) return;
  try {
    // The insert comes before any change to heldBytes, so if it throws the total still agrees with
    // the map.
    auto [entry, added] = l.blocks.emplace(addressOf(block), size);
    // The allocator can hand out an address again after its block was released by a route that
    // bypasses forget. The stale size is then taken out first: 64 replaced by 100 raises the total
    // by 36, not by 100.
    if (!added) {
      l.heldBytes -= entry->second;
      entry->second = size;
    }
    l.heldBytes += size;
  } catch (...) {
  }
}

// Does not look at counting: between activations the map is empty and this returns at once. A
// block that is not on the books, such as one allocated before the activation, is passed over
// without touching the total.
void forget(std::uintptr_t block) {
  Ledger &l = ledger();
  if (block == 0 || l.blocks.empty()) return;
  auto found = l.blocks.find(block);
  if (found == l.blocks.end()) return;
  l.heldBytes -= found->second;
  l.blocks.erase(found);
}

// Asked separately from sizeOf, because a booked block of size 0 and an unknown block both give 0
// there.
bool onTheBooks(void *block) {
  const Ledger &l = ledger();
  return block != nullptr && l.blocks.count(addressOf(block)) != 0;
}

std::size_t sizeOf(void *block) {
  const Ledger &l = ledger();
  if (block == nullptr || l.blocks.empty()) return 0;
  auto found = l.blocks.find(addressOf(block));
  return found == l.blocks.end() ? 0 : found->second;
}

// For wrappers that report failure through a null pointer and errno; the ones that throw, return
// an error code or are nothrow do not use it.
void *refused() {
  errno = ENOMEM;
  return nullptr;
}

// ---- The C library ----

void *routedMalloc(std::size_t size) {
  if (!admit(size, 0)) return refused();
  void *block = std::malloc(size);
  keep(block, size);
  return block;
}

void *routedCalloc(std::size_t count, std::size_t size) {
  // Dividing finds the overflow without performing it, and the test for 0 guards the division.
  const bool overflows = size != 0 && count > SIZE_MAX / size;
  // An overflowing request is presented as SIZE_MAX, so it still gets its number and exceeds any
  // smaller byte limit.
  if (!admit(overflows ? SIZE_MAX : count * size, 0)) return refused();
  void *block = std::calloc(count, size);
  // calloc returns null when the product overflows, and keep ignores null, so the 0 never reaches
  // the books.
  keep(block, overflows ? 0 : count * size);
  return block;
}

// After a realloc of `old` (by its address: the block may be gone): off the
// books unless it failed, which leaves the old block as it was. The result
// goes on them when the block was born in this activation (or is new): a
// block the module had before and only resized is not this activation's to
// free. The old address is only a key here, never read through, which the
// compiler's use-after-free check cannot tell.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
void replaced(std::uintptr_t old, bool oldOnTheBooks, void *block,
              std::size_t size) {
  // Size 0 needs its own test, because realloc may then free the old block and return null, which
  // would otherwise look like a failure. Forgetting must also come before keeping: a block resized
  // in place has the same address, and the reverse order would erase its new entry.
  if (block != nullptr || size == 0) forget(old);
  if (old == 0 || oldOnTheBooks) keep(block, size);
}

void *routedRealloc(void *old, std::size_t size) {
  // The old size is given to admit as released, so a resize is judged by its net effect on the
  // bytes held.
  const std::size_t oldSize = sizeOf(old);
  if (!admit(size, oldSize)) return refused();  // the old block stays
  // Address and booking are both read before realloc, after which the old pointer may no longer be
  // valid to use.
  const std::uintptr_t oldAddress = addressOf(old);
  const bool oldOnTheBooks = onTheBooks(old);
  void *block = std::realloc(old, size);
  replaced(oldAddress, oldOnTheBooks, block, size);
  return block;
}

void routedFree(void *block) {
  forget(addressOf(block));
  std::free(block);
}

#if !defined(_WIN32)

// A product that fits goes on to routedRealloc, which does the admitting itself, so the call is
// numbered once on either path.
void *routedReallocarray(void *old, std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    // The answer is ignored because the call is refused either way, but admit still records it in
    // failed when its number is the chosen one.
    admit(SIZE_MAX, 0);  // a call all the same
    return refused();
  }
  return routedRealloc(old, count * size);
}

void *routedAlignedAlloc(std::size_t alignment, std::size_t size) {
  if (!admit(size, 0)) return refused();
  void *block = std::aligned_alloc(alignment, size);
  keep(block, size);
  return block;
}

// Reports through its return value instead of errno, and *out is read only after success, when it
// is known to hold a block.
int routedPosixMemalign(void **out, std::size_t alignment, std::size_t size) {
  if (!admit(size, 0)) return ENOMEM;  // *out untouched, as the library does
  const int error = posix_memalign(out, alignment, size);
  if (error == 0) keep(*out, size);
  return error;
}

void *routedMemalign(std::size_t alignment, std::size_t size) {
  if (!admit(size, 0)) return refused();
  void *block = memalign(alignment, size);
  keep(block, size);
  return block;
}

void *routedValloc(std::size_t size) {
  if (!admit(size, 0)) return refused();
  void *block = valloc(size);
  keep(block, size);
  return block;
}

void *routedPvalloc(std::size_t size) {
  if (!admit(size, 0)) return refused();
  void *block = pvalloc(size);
  keep(block, size);
  return block;
}

// The terminator is part of the request: "abc" is admitted and booked as 4 bytes.
char *routedStrdup(const char *text) {
  if (!admit(std::strlen(text) + 1, 0)) {
    errno = ENOMEM;
    return nullptr;
  }
  char *copy = strdup(text);
  keep(copy, std::strlen(text) + 1);
  return copy;
}

char *routedStrndup(const char *text, std::size_t most) {
  // Looks at no more than `most` characters, so the text need not be terminated within them. For
  // "abcdef" and 3 the length is 3 and 4 bytes are booked.
  const std::size_t length = strnlen(text, most);
  if (!admit(length + 1, 0)) {
    errno = ENOMEM;
    return nullptr;
  }
  char *copy = strndup(text, most);
  keep(copy, length + 1);
  return copy;
}

#else

// The books hold the size asked for, not the padding the alignment costs.
void *__cdecl routedAlignedMalloc(std::size_t size, std::size_t alignment) {
  if (!admit(size, 0)) return refused();
  void *block = _aligned_malloc(size, alignment);
  keep(block, size);
  return block;
}

void *__cdecl routedAlignedRealloc(void *old, std::size_t size,
                                   std::size_t alignment) {
  const std::size_t oldSize = sizeOf(old);
  if (!admit(size, oldSize)) return refused();
  const std::uintptr_t oldAddress = addressOf(old);
  const bool oldOnTheBooks = onTheBooks(old);
  void *block = _aligned_realloc(old, size, alignment);
  replaced(oldAddress, oldOnTheBooks, block, size);
  return block;
}

// Needs its own wrapper because a block from _aligned_malloc must go back through _aligned_free,
// not free.
void __cdecl routedAlignedFree(void *block) {
  forget(addressOf(block));
  _aligned_free(block);
}

char *__cdecl routedStrdup(const char *text) {
  if (!admit(std::strlen(text) + 1, 0)) {
    errno = ENOMEM;
    return nullptr;
  }
  char *copy = _strdup(text);
  keep(copy, std::strlen(text) + 1);
  return copy;
}

#endif

// ---- operator new and delete ----

void *routedNew(std::size_t size) {
  // Throws at once, without running a new-handler. If the real operator below throws instead, keep
  // is not reached, but the call has already been numbered.
  if (!admit(size, 0)) throw std::bad_alloc();
  void *block = ::operator new(size);
  keep(block, size);
  return block;
}

void *routedNewArray(std::size_t size) {
  if (!admit(size, 0)) throw std::bad_alloc();
  void *block = ::operator new[](size);
  keep(block, size);
  return block;
}

// Must not throw: refusal is a plain null, and keep swallows its own out-of-memory exception.
void *routedNewNothrow(std::size_t size, const std::nothrow_t &) noexcept {
  if (!admit(size, 0)) return nullptr;
  void *block = ::operator new(size, std::nothrow);
  keep(block, size);
  return block;
}

void *routedNewArrayNothrow(std::size_t size, const std::nothrow_t &) noexcept {
  if (!admit(size, 0)) return nullptr;
  void *block = ::operator new[](size, std::nothrow);
  keep(block, size);
  return block;
}

void *routedNewAligned(std::size_t size, std::align_val_t alignment) {
  if (!admit(size, 0)) throw std::bad_alloc();
  void *block = ::operator new(size, alignment);
  keep(block, size);
  return block;
}

void *routedNewArrayAligned(std::size_t size, std::align_val_t alignment) {
  if (!admit(size, 0)) throw std::bad_alloc();
  void *block = ::operator new[](size, alignment);
  keep(block, size);
  return block;
}

void *routedNewAlignedNothrow(std::size_t size, std::align_val_t alignment,
                              const std::nothrow_t &) noexcept {
  if (!admit(size, 0)) return nullptr;
  void *block = ::operator new(size, alignment, std::nothrow);
  keep(block, size);
  return block;
}

void *routedNewArrayAlignedNothrow(std::size_t size, std::align_val_t alignment,
                                   const std::nothrow_t &) noexcept {
  if (!admit(size, 0)) return nullptr;
  void *block = ::operator new[](size, alignment, std::nothrow);
  keep(block, size);
  return block;
}

// Null is harmless here: forget ignores address 0 and operator delete accepts a null pointer.
void routedDelete(void *block) noexcept {
  forget(addressOf(block));
  ::operator delete(block);
}

void routedDeleteArray(void *block) noexcept {
  forget(addressOf(block));
  ::operator delete[](block);
}

// The sized forms end in the unsized ones, as the library's own do: the
// size is only a hint, and not every compiler declares the sized forms
// (clang without -fsized-deallocation).
void routedDeleteSized(void *block, std::size_t) noexcept {
  forget(addressOf(block));
  ::operator delete(block);
}

void routedDeleteArraySized(void *block, std::size_t) noexcept {
  forget(addressOf(block));
  ::operator delete[](block);
}

void routedDeleteAligned(void *block, std::align_val_t alignment) noexcept {
  forget(addressOf(block));
  ::operator delete(block, alignment);
}

void routedDeleteArrayAligned(void *block,
                              std::align_val_t alignment) noexcept {
  forget(addressOf(block));
  ::operator delete[](block, alignment);
}

// Drops the size but must pass the alignment on, since memory from an aligned new has to be
// released by the aligned delete.
void routedDeleteSizedAligned(void *block, std::size_t,
                              std::align_val_t alignment) noexcept {
  forget(addressOf(block));
  ::operator delete(block, alignment);
}

void routedDeleteArraySizedAligned(void *block, std::size_t,
                                   std::align_val_t alignment) noexcept {
  forget(addressOf(block));
  ::operator delete[](block, alignment);
}

void routedDeleteNothrow(void *block, const std::nothrow_t &) noexcept {
  forget(addressOf(block));
  ::operator delete(block, std::nothrow);
}

void routedDeleteArrayNothrow(void *block, const std::nothrow_t &) noexcept {
  forget(addressOf(block));
  ::operator delete[](block, std::nothrow);
}

void routedDeleteAlignedNothrow(void *block, std::align_val_t alignment,
                                const std::nothrow_t &) noexcept {
  forget(addressOf(block));
  ::operator delete(block, alignment, std::nothrow);
}

void routedDeleteArrayAlignedNothrow(void *block, std::align_val_t alignment,
                                     const std::nothrow_t &) noexcept {
  forget(addressOf(block));
  ::operator delete[](block, alignment, std::nothrow);
}

// Erases the signature so that one table can hold all the wrappers. The compiler can therefore no
// longer check that a wrapper matches the function named beside it; that is up to whoever adds a
// row.
template <typename Function>
void *routine(Function *function) {
  return reinterpret_cast<void *>(function);
}

// std::size_t is unsigned long on 64-bit Linux and unsigned long long on
// 64-bit Windows; the mangled names say which.
#if defined(_WIN32)
#define QL_SIZE "y"
#else
#define QL_SIZE "m"
#endif
// The pieces join as adjacent string literals in parameter order: "_Znw" QL_SIZE QL_ALIGN becomes
// _ZnwmSt11align_val_t where QL_SIZE is "m".
#define QL_ALIGN "St11align_val_t"
#define QL_NOTHROW "RKSt9nothrow_t"

struct Route {
  const char *name;
  void *routine;
};

// A wrapper takes effect only through a row here. Several names may share one wrapper, as strdup
// and __strdup do.
const Route kRoutes[] = {
    {"malloc", routine(&routedMalloc)},
    {"calloc", routine(&routedCalloc)},
    {"realloc", routine(&routedRealloc)},
    {"free", routine(&routedFree)},
#if !defined(_WIN32)
    {"reallocarray", routine(&routedReallocarray)},
    {"aligned_alloc", routine(&routedAlignedAlloc)},
    {"posix_memalign", routine(&routedPosixMemalign)},
    {"memalign", routine(&routedMemalign)},
    {"valloc", routine(&routedValloc)},
    {"pvalloc", routine(&routedPvalloc)},
    {"strdup", routine(&routedStrdup)},
    {"strndup", routine(&routedStrndup)},
    {"__strdup", routine(&routedStrdup)},
#else
    {"_aligned_malloc", routine(&routedAlignedMalloc)},
    {"_aligned_realloc", routine(&routedAlignedRealloc)},
    {"_aligned_free", routine(&routedAlignedFree)},
    {"_strdup", routine(&routedStrdup)},
    {"strdup", routine(&routedStrdup)},
#endif
    {"_Znw" QL_SIZE, routine(&routedNew)},
    {"_Zna" QL_SIZE, routine(&routedNewArray)},
    {"_Znw" QL_SIZE QL_NOTHROW, routine(&routedNewNothrow)},
    {"_Zna" QL_SIZE QL_NOTHROW, routine(&routedNewArrayNothrow)},
    {"_Znw" QL_SIZE QL_ALIGN, routine(&routedNewAligned)},
    {"_Zna" QL_SIZE QL_ALIGN, routine(&routedNewArrayAligned)},
    {"_Znw" QL_SIZE QL_ALIGN QL_NOTHROW, routine(&routedNewAlignedNothrow)},
    {"_Zna" QL_SIZE QL_ALIGN QL_NOTHROW,
     routine(&routedNewArrayAlignedNothrow)},
    {"_ZdlPv", routine(&routedDelete)},
    {"_ZdaPv", routine(&routedDeleteArray)},
    {"_ZdlPv" QL_SIZE, routine(&routedDeleteSized)},
    {"_ZdaPv" QL_SIZE, routine(&routedDeleteArraySized)},
    {"_ZdlPv" QL_ALIGN, routine(&routedDeleteAligned)},
    {"_ZdaPv" QL_ALIGN, routine(&routedDeleteArrayAligned)},
    {"_ZdlPv" QL_SIZE QL_ALIGN, routine(&routedDeleteSizedAligned)},
    {"_ZdaPv" QL_SIZE QL_ALIGN, routine(&routedDeleteArraySizedAligned)},
    {"_ZdlPv" QL_NOTHROW, routine(&routedDeleteNothrow)},
    {"_ZdaPv" QL_NOTHROW, routine(&routedDeleteArrayNothrow)},
    {"_ZdlPv" QL_ALIGN QL_NOTHROW, routine(&routedDeleteAlignedNothrow)},
    {"_ZdaPv" QL_ALIGN QL_NOTHROW, routine(&routedDeleteArrayAlignedNothrow)},
};

#undef QL_SIZE
#undef QL_ALIGN
#undef QL_NOTHROW

}  // namespace

// Also wipes whatever an earlier activation left behind, so numbering restarts at 1. The byte
// limit is deliberately left alone.
void beginActivation(std::optional<std::uint64_t> failAt) {
  Ledger &l = ledger();
  l.blocks.clear();
  l.heldBytes = 0;
  l.calls = 0;
  l.failAt = failAt;
  l.failed.reset();
  l.counting = true;
}

// The totals are copied out before the books are cleared. Afterwards a late free of a leaked block
// finds no entry and simply goes to the real function.
ActivationCounts endActivation() {
  Ledger &l = ledger();
  ActivationCounts counts;
  counts.calls = l.calls;
  counts.failed = l.failed;
  counts.leakedBlocks = l.blocks.size();
  counts.leakedBytes = l.heldBytes;
  l.counting = false;
  l.failAt.reset();
  l.blocks.clear();
  l.heldBytes = 0;
  return counts;
}

void limitBytes(std::uint64_t bytes) { ledger().byteLimit = bytes; }

void unlimitBytes() { ledger().byteLimit.reset(); }

// Names are compared whole and case-sensitively; null means the caller should leave that import as
// it is.
void *routineFor(const char *importName) {
  if (importName == nullptr) return nullptr;
  for (const Route &route : kRoutes)
    if (std::strcmp(route.name, importName) == 0) return route.routine;
  return nullptr;
}

}  // namespace simhost::allocations
