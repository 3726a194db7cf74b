/*
 * Redirects a loaded ELF module's allocator imports by overwriting the pointer slots its
 * relocations describe. routeModuleImports walks the dynamic section to the relocation tables,
 * asks routineFor about each undefined symbol and saves the old slot value before writing the new
 * one. restoreModuleImports puts those values back. The two calls must be paired, because a map
 * keyed by library handle counts loads, and only the last restore undoes the patches.
 */
#include "simhost/module_imports_elf.h"

#if !defined(_WIN32)

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "simhost/module_allocator.h"

namespace simhost::elf {

namespace {

#if defined(__x86_64__)
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr unsigned kGlobalData = R_X86_64_GLOB_DAT;
// A plain 64-bit address in data, such as an entry in a table of function pointers.
constexpr unsigned kAbsolute = R_X86_64_64;
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr unsigned kGlobalData = R_AARCH64_GLOB_DAT;
constexpr unsigned kAbsolute = R_AARCH64_ABS64;
#else
#error "the module's import slots are known for x86-64 and AArch64 only"
#endif

struct Patch {
  void **slot;
  void *original;
};

// loads counts the routeModuleImports calls for one handle, and patches holds what is needed to
// undo the first of them.
struct RoutedModule {
  int loads = 0;
  std::vector<Patch> patches;
};

std::map<void *, RoutedModule> &routedModules() {
  static std::map<void *, RoutedModule> modules;
  return modules;
}

// The read-only-after-relocation range of the object loaded at `base`,
// where the slots usually are.
struct RelroRange {
  ElfW(Addr) base;
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// A dl_iterate_phdr callback: returning 0 moves on to the next object, 1 stops at the match.
// Without a PT_GNU_RELRO header begin and end both stay 0, so no slot is taken for read-only.
int findRelro(dl_phdr_info *info, std::size_t, void *data) {
  auto *range = static_cast<RelroRange *>(data);
  if (info->dlpi_addr != range->base) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &header = info->dlpi_phdr[i];
    if (header.p_type != PT_GNU_RELRO) continue;
    range->begin = info->dlpi_addr + header.p_vaddr;
    range->end = range->begin + header.p_memsz;
  }
  return 1;
}

bool writeSlot(void **slot, void *value, const RelroRange &relro) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(slot);
  void *first = reinterpret_cast<void *>(at & ~(page - 1));
  // mprotect works on whole pages, so the span runs from the start of the slot's first page to the
  // end of its last. With 4096-byte pages a slot at 0x3ff8 gives 0x4000 - 0x3000, one page.
  const std::size_t span =
      ((at + sizeof *slot + page - 1) & ~(page - 1)) - (at & ~(page - 1));
  // Slots outside the range are written directly, with no change of protection.
  const bool readOnly = at >= relro.begin && at < relro.end;
  if (readOnly && mprotect(first, span, PROT_READ | PROT_WRITE) != 0)
    return false;
  *slot = value;
  if (readOnly) mprotect(first, span, PROT_READ);
  return true;
}

void restorePatches(RoutedModule &routed, const RelroRange &relro) {
  for (const Patch &patch : routed.patches)
    writeSlot(patch.slot, patch.original, relro);
  routed.patches.clear();
}

bool linkMapOf(void *library, link_map *&map) {
  map = nullptr;
  return dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr;
}

}  // namespace

bool routeModuleImports(void *library, std::string &error) {
  RoutedModule &routed = routedModules()[library];
  // Loading the same library again yields the same handle. Patching twice would save our own
  // routines as the originals, so later calls only raise the count.
  if (routed.loads++ > 0) return true;  // the same library, already routed
  link_map *map = nullptr;
  if (!linkMapOf(library, map) || map->l_ld == nullptr) {
    routedModules().erase(library);
    error = "its dynamic section cannot be found";
    return false;
  }
  const ElfW(Addr) base = map->l_addr;
  // The loader relocates most addresses of the dynamic section in place;
  // an address below the load base has not been.
  auto address = [base](ElfW(Addr) value) {
    return value < base ? value + base : value;
  };
  const ElfW(Sym) *symbols = nullptr;
  const char *names = nullptr;
  // Index 0 is the table of procedure linkage slots and index 1 the general one; sizes holds their
  // lengths in bytes.
  const ElfW(Rela) * tables[2] = {nullptr, nullptr};
  std::size_t sizes[2] = {0, 0};
  bool pltIsRela = true;
  for (const ElfW(Dyn) *entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB:
        symbols =
            reinterpret_cast<const ElfW(Sym) *>(address(entry->d_un.d_ptr));
        break;
      case DT_STRTAB:
        names = reinterpret_cast<const char *>(address(entry->d_un.d_ptr));
        break;
      case DT_JMPREL:
        tables[0] =
            reinterpret_cast<const ElfW(Rela) *>(address(entry->d_un.d_ptr));
        break;
      case DT_PLTRELSZ:
        sizes[0] = entry->d_un.d_val;
        break;
      case DT_PLTREL:
        pltIsRela = entry->d_un.d_val == DT_RELA;
        break;
      case DT_RELA:
        tables[1] =
            reinterpret_cast<const ElfW(Rela) *>(address(entry->d_un.d_ptr));
        break;
      case DT_RELASZ:
        sizes[1] = entry->d_un.d_val;
        break;
      default:
        break;
    }
  }
  if (!pltIsRela) tables[0] = nullptr;  // not on the machines we build for
  // The entry stays in the map with its count of 1, so the matching restore still finds it.
  if (symbols == nullptr || names == nullptr) return true;  // imports nothing
  RelroRange relro{base};
  dl_iterate_phdr(findRelro, &relro);
  for (int t = 0; t < 2; ++t) {
    if (tables[t] == nullptr) continue;
    // Bytes to entries: an Elf64_Rela is 24 bytes, so a table of 240 bytes has 10.
    const std::size_t count = sizes[t] / sizeof(ElfW(Rela));
    for (std::size_t i = 0; i < count; ++i) {
      const ElfW(Rela) &relocation = tables[t][i];
      const auto type = static_cast<unsigned>(ELF64_R_TYPE(relocation.r_info));
      const auto index = ELF64_R_SYM(relocation.r_info);
      // Symbol 0 means the relocation names no symbol, as with a purely base-relative one.
      if (index == 0) continue;
      // An absolute relocation with an addend points past the symbol's start, so it is not the
      // function's own address and is left alone.
      if (type != kJumpSlot && type != kGlobalData &&
          !(type == kAbsolute && relocation.r_addend == 0))
        continue;
      const ElfW(Sym) &symbol = symbols[index];
      // A function the module defines itself is its own business.
      if (symbol.st_shndx != SHN_UNDEF) continue;
      void *routine = allocations::routineFor(names + symbol.st_name);
      if (routine == nullptr) continue;
      void **slot = reinterpret_cast<void **>(base + relocation.r_offset);
      // Saved as found, whether the loader has already resolved it or it still leads to the
      // lazy-binding stub; either works again once put back.
      void *original = *slot;
      if (!writeSlot(slot, routine, relro)) {
        error = std::string("cannot write its import of ") +
                (names + symbol.st_name);
        // Slots already written are put back so that a failure leaves no half-routed module. This
        // must precede the erase, which destroys the object `routed` refers to.
        restorePatches(routed, relro);
        routedModules().erase(library);
        return false;
      }
      routed.patches.push_back(Patch{slot, original});
    }
  }
  return true;
}

// Needs the library still loaded, since it writes into the module's memory. An unknown handle is
// ignored, and while other loads remain only the count goes down.
void restoreModuleImports(void *library) {
  auto found = routedModules().find(library);
  if (found == routedModules().end()) return;
  if (--found->second.loads > 0) return;
  link_map *map = nullptr;
  RelroRange relro{linkMapOf(library, map) ? map->l_addr : 0};
  if (map != nullptr) dl_iterate_phdr(findRelro, &relro);
  restorePatches(found->second, relro);
  routedModules().erase(found);
}

}  // namespace simhost::elf

#endif
