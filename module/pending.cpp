// TEMPORARY: weak stand-ins so the module links while the commands are being
// written. Each real command overrides its stand-in; this file goes away once
// all seven exist.
#include "module/commands.h"

#define QL_PENDING(name)                                              \
  __attribute__((weak)) int QL_CALL name(int, GlobalFunc, void *, void *) { \
    return 2;                                                         \
  }
QL_PENDING(alignActivate)
QL_PENDING(xSymmetrizeActivate)
QL_PENDING(ySymmetrizeActivate)
QL_PENDING(zSymmetrizeActivate)
QL_PENDING(snapSewActivate)
QL_PENDING(conformActivate)
QL_PENDING(morphActivate)
