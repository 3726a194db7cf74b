// The module's descriptor: the only symbol the library exports. The host
// reads it, calls start-up once, offers the servers of the table and calls
// shut-down when it lets the module go. Everything here is constant.
#include "host/modeler_abi.h"
#include "module/commands.h"

namespace {

void *QL_CALL moduleStartup() {
  // The host only tests the value for null; 4 is what it has always seen.
  return reinterpret_cast<void *>(static_cast<uintptr_t>(4));
}

void QL_CALL moduleShutdown(void *) {}

const char kCommandClass[] = QL_CLASS_COMMAND_SEQUENCE;
const char kGroupText[] = "Zentrova";

const ServerTagInfo pntTags[] = {
    {"pnt", QL_SRVTAG_MENU},
    {kGroupText, QL_SRVTAG_GROUP},
    {nullptr, 0},
};

const ServerTagInfo spntTags[] = {
    {"spnt", QL_SRVTAG_MENU},
    {kGroupText, QL_SRVTAG_GROUP},
    {nullptr, 0},
};

const ServerRecord serverTable[] = {
    {kCommandClass, "Quorline", alignActivate, pntTags},
    {kCommandClass, "Point_XSymmetrize", xSymmetrizeActivate, spntTags},
    {kCommandClass, "Point_YSymmetrize", ySymmetrizeActivate, spntTags},
    {kCommandClass, "Point_ZSymmetrize", zSymmetrizeActivate, spntTags},
    {kCommandClass, "Point_SnapSew", snapSewActivate, spntTags},
    {kCommandClass, "EseBGConform", conformActivate, pntTags},
    {kCommandClass, "EseLocalMrf", morphActivate, pntTags},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" QL_EXPORT const ModuleDescriptor _mod_descrip = {
    QL_MODULE_SYNC_WORD, QL_MODULE_VERSION, QL_MODULE_MACHINE,
    moduleStartup,       moduleShutdown,    serverTable,
};
