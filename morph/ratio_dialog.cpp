/*
 * Runs a modal panel holding one percent control and stores the confirmed value in morphRatio. The
 * panel carries the services table as its user data, and that table's user_data points to the
 * dialog record, so the key and draw callbacks find the control and position without globals. The
 * record must be filled before the panel opens.
 */
#include "morph/ratio_dialog.h"

#include <cstdint>

#include "host/desktop.h"
#include "host/panels.h"
#include "host/services.h"
#include "morph/morph.h"

namespace ql {

double morphRatio = 100.0;

namespace {

// The ratio dialog's record, reached through the panel services'
// user_data.
struct RatioDialog {
  LWControl *ratioControl;
  std::int32_t x;
  std::int32_t y;
};

constexpr int kRatioControlWidth = 100;
constexpr int kRatioPanelWidth = 180;
constexpr int kRatioPanelHeight = 65;

RatioDialog *ratioDialogOf(void *panelFuncs) {
  return static_cast<RatioDialog *>(
      static_cast<LWPanelFuncs *>(panelFuncs)->user_data);
}

int QL_CALL ratioKeyFunction(LWPanelID panel, void *panelFuncs,
                             unsigned int key) {
  // Bits outside the mask are dropped first, so they cannot stop a key from matching. Returning 1
  // marks the key as used, 0 leaves it.
  switch (key & kKeyCodeMask) {
    case kKeyTab:
      setControlInt(ratioDialogOf(panelFuncs)->ratioControl, CTL_ACTIVATE, 0);
      return 1;
    case kKeyEnter:
    case kKeyDone:
      static_cast<LWPanelFuncs *>(panelFuncs)->close(panel);
      return 1;
    default:
      return 0;
  }
}

// Sets only the horizontal position, from the draw callback; the vertical one is set before
// opening.
void QL_CALL ratioPlaceFunction(LWPanelID panel, void *panelFuncs) {
  setPanelInt(static_cast<const LWPanelFuncs *>(panelFuncs), panel, PAN_X,
              ratioDialogOf(panelFuncs)->x);
}

}  // namespace

bool runRatioDialog(GlobalFunc global) {
  auto *panels =
      static_cast<LWPanelFuncs *>(lookupGlobal(global, LWPANELFUNCS_GLOBAL));
  if (!panels) return false;
  LWPanelID panel = panels->create("Ese LocalMrf", nullptr);
  if (!panel) return false;

  RatioDialog dialog{};
  panels->globalFun = global;
  panels->user_data = &dialog;
  centreOnDesktop(&dialog.x, &dialog.y);

  LWPanControlDesc description{};
  description.range.type = LWT_RANGE_CTL;
  description.range.width = kRatioControlWidth;
  description.range.min = 0;
  description.range.max = 100;
  dialog.ratioControl =
      panels->addControl(panel, "PercentControl", &description, "Ratio");
  // Without its one control the dialog cannot give a ratio.
  if (!dialog.ratioControl) {
    // From here on each exit must destroy the panel.
    panels->destroy(panel);
    return false;
  }
  setControlInt(dialog.ratioControl, CTL_X, 5);
  setControlInt(dialog.ratioControl, CTL_Y, 0);
  // Starts from the last confirmed ratio: 100 at first, 40 after confirming 40.
  setControlDouble(dialog.ratioControl, CTL_VALUE, morphRatio);

  // This pointer comes back as panelFuncs in both callbacks, which cast it to LWPanelFuncs.
  setPanelPointer(panels, panel, PAN_USERDATA, panels);
  setPanelPointer(panels, panel, PAN_USERKEYS,
                  functionPointer(ratioKeyFunction));
  setPanelPointer(panels, panel, PAN_USERDRAW,
                  functionPointer(ratioPlaceFunction));
  setPanelInt(panels, panel, PAN_W, kRatioPanelWidth);
  setPanelInt(panels, panel, PAN_H, kRatioPanelHeight);
  setPanelInt(panels, panel, PAN_Y, dialog.y);

  // Zero counts as cancelled and leaves morphRatio untouched.
  if (panels->open(panel, PANF_MODAL) == 0) {
    panels->destroy(panel);
    return false;
  }
  // As the control gives it: a ratio outside 0 to 100 overshoots or
  // moves away on purpose.
  morphRatio = getControlDouble(dialog.ratioControl, CTL_VALUE);
  panels->destroy(panel);
  return true;
}

}  // namespace ql
