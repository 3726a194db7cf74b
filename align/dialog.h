// The alignment dialog: built, preset from the remembered settings, run
// modally and read back into the run's AlignContext.
#ifndef QUORLINE_ALIGN_DIALOG_H
#define QUORLINE_ALIGN_DIALOG_H

#include <cstdint>

#include "align/engine.h"
#include "host/modeler_abi.h"

namespace ql {

// The dialog's state between runs while the module stays loaded: bits 0-3
// the choice, 4-6 axes X, Y, Z, 7 even spacing, 8 keep selection. Written
// only when the dialog is confirmed.
extern std::uint32_t alignSettings;

constexpr std::uint32_t kSettingsChoiceMask = 0xFu;
constexpr int kSettingsAxisShift = 4;
constexpr int kSettingsEvenSpacingShift = 7;
constexpr int kSettingsKeepSelectionShift = 8;

// Host builds whose panels take UTF-8 labels; the others take CP932.
constexpr unsigned kFirstUtf8LabelBuild = 1540;
constexpr unsigned kLastUtf8LabelBuild = 2518;
// Builds before this one get the wider panel.
constexpr unsigned kNarrowPanelBuild = 492;

// Non-zero when the dialog was confirmed with at least one axis on; the
// context then holds the choice, mask, flags and target row. 0 when the
// panel services or the panel are missing, a control could not be added,
// the dialog was cancelled, or no axis was on ("Not selected axis").
std::int32_t runAlignDialog(GlobalFunc global, AlignContext *context);

}  // namespace ql

#endif
