/*
 * Opens a module as a shared library, copies its server table into records of its own and makes
 * the start-up and shut-down calls. Loading serves both construction and reload; unloading hands
 * start-up's value to shut-down while the code is still mapped, then closes the library. The
 * descriptor and the servers' activate functions point into the library, so they must not be used
 * once it is unloaded.
 */
#include "simhost/loader.h"

#include "simhost/errors.h"
#include "simhost/text.h"

namespace simhost {

namespace {

// Tables longer than this are taken as missing their end record.
constexpr std::size_t kMaxServers = 1024;
constexpr std::size_t kMaxTags = 64;

}  // namespace

// If loading throws, the destructor does not run, so load itself has to close what it opened.
ModuleLibrary::ModuleLibrary(const std::filesystem::path &file) : file_(file) {
  load();
}

ModuleLibrary::~ModuleLibrary() { unload(); }

void ModuleLibrary::load() {
  const std::string name = file_.string();
  std::error_code error;
  if (!std::filesystem::exists(file_, error))
    throw ModuleError("module file not found: " + name);
  if (!std::filesystem::is_regular_file(file_, error))
    throw ModuleError(name + " is not a module file (not a regular file)");
  std::string reason;
  // A relative path would send dlopen searching the library path.
  library_ = os::openLibrary(std::filesystem::absolute(file_, error), reason);
  if (!library_)
    throw ModuleError(name + " is not a module: the system cannot load it (" +
                      reason + ")");
  descriptor_ = static_cast<const ModuleDescriptor *>(
      os::findSymbol(library_, QL_MODULE_DESCRIPTOR_SYMBOL));
  // Does not return, so the code after each check can rely on what was checked. The text is
  // complete before the library closes, and the cleared handle keeps a later unload from calling
  // shut-down on a module that did not start.
  auto fail = [&](const std::string &text) {
    std::string ignored;
    os::closeLibrary(library_, ignored);
    library_ = nullptr;
    descriptor_ = nullptr;
    throw ModuleError(name + ": " + text);
  };
  if (!descriptor_)
    fail("not a module: it exports no " QL_MODULE_DESCRIPTOR_SYMBOL);
  // Tested before any other field is read: with a different word, the rest of the structure cannot
  // be relied on.
  if (descriptor_->sysSync != QL_MODULE_SYNC_WORD)
    fail("wrong synchronisation word " + hexText(descriptor_->sysSync, 8) +
         " in " QL_MODULE_DESCRIPTOR_SYMBOL " (expected " +
         hexText(QL_MODULE_SYNC_WORD, 8) + ")");
  if (!descriptor_->serverTable) fail("the descriptor has no server table");
  servers_.clear();
  const ServerRecord *record = descriptor_->serverTable;
  for (std::size_t i = 0;; ++i, ++record) {
    // Tested before the record is read, so at most 1024 records are looked at: 1023 servers and
    // the end record.
    if (i == kMaxServers)
      fail("the server table has no end record within " +
           std::to_string(kMaxServers) + " records");
    // The end record has all four fields null. A record with just some of them null is kept, with
    // empty strings for missing names.
    if (!record->className && !record->name && !record->activate &&
        !record->tagInfo)
      break;
    ServerInfo server;
    server.className = record->className ? record->className : "";
    server.name = record->name ? record->name : "";
    server.activate = record->activate;
    if (record->tagInfo) {
      // The list ends at a null string or after 64 tags; unlike the server table, reaching the
      // limit is no error.
      for (std::size_t t = 0; t < kMaxTags && record->tagInfo[t].string; ++t)
        server.tags.emplace_back(record->tagInfo[t].string,
                                 record->tagInfo[t].tag);
    }
    servers_.push_back(std::move(server));
  }
  // The host only tests start-up's value for null: null refuses the load.
  startupValue_ = descriptor_->startup ? descriptor_->startup() : nullptr;
  if (!startupValue_)
    fail(descriptor_->startup ? "start-up refused (it returned null)"
                              : "the descriptor has no start-up function");
}

void ModuleLibrary::unload() {
  // Makes a second call harmless, as when the object is destroyed after a failed reload.
  if (!library_) return;
  if (descriptor_ && descriptor_->shutdown)
    descriptor_->shutdown(startupValue_);
  std::string ignored;
  os::closeLibrary(library_, ignored);
  library_ = nullptr;
  descriptor_ = nullptr;
  startupValue_ = nullptr;
}

std::string ModuleLibrary::reload() {
  unload();
  std::error_code error;
  std::string problem;
  // Has to be asked between unloading and loading: afterwards the answer would be yes in any case.
  if (os::isLibraryLoaded(std::filesystem::absolute(file_, error)))
    problem =
        "the module stayed loaded after the host unloaded it for a "
        "reload (is it marked nodelete?): its static settings did not "
        "start over";
  // If this throws, the object is left without a module and descriptor() must not be called until
  // a reload succeeds.
  load();
  return problem;
}

const ServerInfo *ModuleLibrary::find(const std::string &name) const {
  // The first of several equal names wins. The pointer is into servers_, which a reload clears and
  // refills, so look the server up again after one.
  for (const ServerInfo &server : servers_)
    if (server.name == name) return &server;
  return nullptr;
}

std::string ModuleLibrary::serverNames() const {
  std::string names;
  for (const ServerInfo &server : servers_) {
    if (!names.empty()) names += ", ";
    names += server.name;
  }
  // Keeps an error message readable when the table holds nothing but its end record.
  return names.empty() ? "no servers" : names;
}

}  // namespace simhost
