// The module's own allocator calls, through the host. Loading a module
// points its imports of the C library's allocation functions and of every
// form of operator new and delete at the routines here (ELF: the slots its
// dynamic relocations name, module_imports_elf.cpp; PE: its import address
// table, windows_calls.cpp), so that the host can count the calls an
// activation makes, make the k-th of them fail on purpose, see the blocks
// it still holds when it returns, and (on Windows) apply
// host.allocationLimit. Only the module's own calls come here: what the
// C library or the host allocate for themselves is not counted.
//
// A failure is what the real function does when memory runs out, never
// kinder: malloc, calloc, realloc and the aligned forms give null with
// errno ENOMEM (realloc leaves the old block as it was), posix_memalign
// returns ENOMEM, operator new throws std::bad_alloc and its nothrow forms
// give null.
//
// Everything here runs on the host's one thread.
#ifndef QUORLINE_SIMHOST_MODULE_ALLOCATOR_H
#define QUORLINE_SIMHOST_MODULE_ALLOCATOR_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace simhost::allocations {

// What one activation did with the allocator.
struct ActivationCounts {
  std::uint64_t calls = 0;  // allocation calls (frees are not counted)
  // The number of the call that was made to fail, when one was.
  std::optional<std::uint64_t> failed;
  // Blocks allocated during the activation and not freed by its end.
  std::uint64_t leakedBlocks = 0;
  std::uint64_t leakedBytes = 0;
};

// From now on the module's allocation calls are counted and its blocks
// kept on the books; the `failAt`-th call (1 the first) fails.
void beginActivation(std::optional<std::uint64_t> failAt);

// Stops counting and forgets the books: a block still held is a leak, and
// freeing it later is no longer the activation's business.
ActivationCounts endActivation();

// Windows: while set, the blocks the module holds of those allocated since
// may add up to at most `bytes`; a request beyond that fails like any
// other (host.allocationLimit there; POSIX limits the address space).
void limitBytes(std::uint64_t bytes);
void unlimitBytes();

// The routines a module's imports are pointed at, by the name of the
// function they stand in for (the C library's, the Microsoft C runtime's
// and the mangled names of operator new and delete on both systems).
// Null for a name that is not an allocation function.
void *routineFor(const char *importName);

}  // namespace simhost::allocations

#endif
