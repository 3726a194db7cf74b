// The activation functions of the seven commands. The server table
// (module/descriptor.cpp) is the one place that says which server runs
// which of them. Each has the host's activation signature and returns 0,
// or 2 when a service it needs is missing.
#ifndef QUORLINE_MODULE_COMMANDS_H
#define QUORLINE_MODULE_COMMANDS_H

#include "host/modeler_abi.h"

// The type of an ActivateFunc's target, so that the seven share one
// declaration.
typedef int(QL_CALL ActivationFunction)(int version, GlobalFunc global,
                                        void *local, void *serverData);

// align/align_command.cpp
ActivationFunction alignActivate;
// symmetry/symmetrize_command.cpp: axis 0, 1 and 2
ActivationFunction xSymmetrizeActivate, ySymmetrizeActivate,
    zSymmetrizeActivate;
// symmetry/snap_sew_command.cpp
ActivationFunction snapSewActivate;
// conform/conform_command.cpp
ActivationFunction conformActivate;
// morph/morph_command.cpp
ActivationFunction morphActivate;

#endif
