// ELF builds: the module's allocator calls reach the host first
// (module_allocator.h). Loading a module rewrites the slots that its
// dynamic relocations bind to the allocation functions (malloc and its
// kin, every form of operator new and delete) so that they hold the
// host's routines; the module's own code is not touched, and calls made by
// the libraries it uses are not counted.
#ifndef QUORLINE_SIMHOST_MODULE_IMPORTS_ELF_H
#define QUORLINE_SIMHOST_MODULE_IMPORTS_ELF_H

#if !defined(_WIN32)

#include <string>

namespace simhost::elf {

// `library` is a dlopen handle. A library opened again (the same handle)
// is routed once and counted. False, with the reason in `error`, when its
// dynamic section cannot be read or a slot cannot be written.
bool routeModuleImports(void *library, std::string &error);

// Puts the original slots back once the last load of `library` goes;
// before dlclose.
void restoreModuleImports(void *library);

}  // namespace simhost::elf

#endif

#endif
