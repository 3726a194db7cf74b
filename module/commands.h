// The activation functions of the seven commands, as the server table
// lists them. Each has the host's activation signature and returns 0, or 2
// when a service it needs is missing.
#ifndef QUORLINE_MODULE_COMMANDS_H
#define QUORLINE_MODULE_COMMANDS_H

#include "host/modeler_abi.h"

int QL_CALL alignActivate(int version, GlobalFunc global, void *local,
                          void *serverData);
int QL_CALL xSymmetrizeActivate(int version, GlobalFunc global, void *local,
                                void *serverData);
int QL_CALL ySymmetrizeActivate(int version, GlobalFunc global, void *local,
                                void *serverData);
int QL_CALL zSymmetrizeActivate(int version, GlobalFunc global, void *local,
                                void *serverData);
int QL_CALL snapSewActivate(int version, GlobalFunc global, void *local,
                            void *serverData);
int QL_CALL conformActivate(int version, GlobalFunc global, void *local,
                            void *serverData);
int QL_CALL morphActivate(int version, GlobalFunc global, void *local,
                          void *serverData);

#endif
