// The small modal dialog of "EseLocalMrf" that confirms the morph ratio.
#ifndef QUORLINE_MORPH_RATIO_DIALOG_H
#define QUORLINE_MORPH_RATIO_DIALOG_H

#include "host/modeler_abi.h"

namespace ql {

// True when confirmed; morphRatio (morph/morph.h) then holds the confirmed
// value. False, morphRatio as it was, when the panel services or the panel
// are missing, the ratio control could not be added, or the dialog was
// cancelled.
bool runRatioDialog(GlobalFunc global);

}  // namespace ql

#endif
