// A module file linked the wrong way on purpose (see CMakeLists.txt): the
// file checks must reject it. It uses the C++ runtime so that a dynamically
// linked runtime shows among its imports.
#include <stdexcept>
#include <string>

#include "host/modeler_abi.h"

std::string looseHelper(const char *text) {
  if (!text) throw std::invalid_argument("null text");
  return std::string(text) + "!";
}

extern "C" QL_EXPORT const ModuleDescriptor _mod_descrip = {QL_MODULE_SYNC_WORD,
                                                            QL_MODULE_VERSION,
                                                            QL_MODULE_MACHINE,
                                                            nullptr,
                                                            nullptr,
                                                            nullptr};
