// A module file linked the right way whose descriptor is wrong in every
// field that loadcheck reads: loadcheck must report each fault and still
// finish (see CMakeLists.txt).
#include "host/modeler_abi.h"

namespace {

void *QL_CALL hollowStartup() { return nullptr; }
void QL_CALL hollowShutdown(void *) {}

const ServerTagInfo hollowTags[] = {{"pnt", QL_SRVTAG_MENU}, {nullptr, 0}};

const ServerRecord hollowTable[] = {
    {QL_CLASS_COMMAND_SEQUENCE, "Hollow", nullptr, hollowTags},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" QL_EXPORT const ModuleDescriptor _mod_descrip = {
    0x19940412u,   QL_MODULE_VERSION + 1, 0x200u,
    hollowStartup, hollowShutdown,        hollowTable,
};
