/* The interface header compiled as C11 with -Wpedantic: a host written in
 * C, or in any language that reads C headers, includes it as it is. The
 * header's own static assertions pin the layouts; this file adds uses of
 * the records, so that a declaration C cannot take fails here and not in
 * someone's host. */
#include "host/modeler_abi.h"

static int QL_CALL cScanCallback(void *data, LWPntID point) {
  (void)data;
  return point == NULL ? 0 : 1;
}

int ql_c_check_records(const MeshEditOp *edit, const LWPanelFuncs *panels,
                       LWValue *value) {
  EDFastPointScanFunc scan = cScanCallback;
  LWPanControlDesc description;
  description.range.type = LWT_RANGE_CTL;
  description.range.width = 100;
  description.range.min = 0;
  description.range.max = 100;
  value->intv.type = LWT_INTEGER;
  value->intv.value = description.range.max;
  return edit->fastPointScan(edit->state, scan, NULL, OPLYR_FG, 1) +
         (panels->create != NULL);
}
