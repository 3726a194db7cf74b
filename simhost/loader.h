// Loading a module file the way the Modeler host does: through its
// exported descriptor only. The host never links the module's code.
#ifndef QUORLINE_SIMHOST_LOADER_H
#define QUORLINE_SIMHOST_LOADER_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/modeler_abi.h"
#include "simhost/os.h"

namespace simhost {

struct ServerInfo {
  std::string className;
  std::string name;
  ActivateFunc activate = nullptr;
  std::vector<std::pair<std::string, std::uint32_t>> tags;
};

class ModuleLibrary {
 public:
  // Loads the file, checks the descriptor and calls start-up once. Throws
  // ModuleError: missing file, not a module, wrong synchronisation word,
  // start-up refused.
  explicit ModuleLibrary(const std::filesystem::path &file);
  // Calls shut-down with start-up's value and unloads.
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary &) = delete;
  ModuleLibrary &operator=(const ModuleLibrary &) = delete;

  // Shut-down, unload, then load anew: the module's static storage starts
  // over. Returns a problem text when the system kept the old copy mapped
  // (its statics then live on), empty otherwise. Throws ModuleError when
  // the file can no longer be loaded.
  std::string reload();

  const std::filesystem::path &file() const { return file_; }
  const ModuleDescriptor &descriptor() const { return *descriptor_; }
  void *startupValue() const { return startupValue_; }
  const std::vector<ServerInfo> &servers() const { return servers_; }

  // The server of that name, or null.
  const ServerInfo *find(const std::string &name) const;
  // "Quorline, Point_XSymmetrize, ...": for error messages.
  std::string serverNames() const;

 private:
  void load();
  void unload();

  std::filesystem::path file_;
  os::LibraryHandle library_ = nullptr;
  const ModuleDescriptor *descriptor_ = nullptr;
  void *startupValue_ = nullptr;
  std::vector<ServerInfo> servers_;
};

}  // namespace simhost

#endif
