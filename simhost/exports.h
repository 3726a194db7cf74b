// The names a module file exports, read from the file itself (an ELF
// shared object or a PE DLL) rather than asked of the loader, which only
// answers for names one already knows.
#ifndef QUORLINE_SIMHOST_EXPORTS_H
#define QUORLINE_SIMHOST_EXPORTS_H

#include <filesystem>
#include <string>
#include <vector>

namespace simhost {

// The defined, exported symbol names of the file, sorted. Throws
// InputError when the file is neither format or cannot be read.
std::vector<std::string> exportedNames(const std::filesystem::path &file);

}  // namespace simhost

#endif
