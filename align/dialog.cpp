/*
 * Builds the modal panel, runs it and turns the user's answers into the fields of AlignContext
 * that the engine reads. runAlignDialog drives the helpers in a fixed order: controls are created,
 * preset from alignSettings, filled from the reference rows, laid out and wired, and only then is
 * the panel opened. The rows for start, end, min, mid and max must therefore be ready in the
 * context before the call. While the panel is open the handlers in align/dialog_actions.cpp work
 * on the same AlignDialog record; afterwards readBack copies the controls into the context and
 * into alignSettings, before the panel is destroyed.
 */
#include "align/dialog.h"

#include "align/dialog_actions.h"
#include "host/desktop.h"
#include "host/panels.h"
#include "host/services.h"

namespace ql {

// Zero means choice 0 with all axes, even spacing and keep selection off, so the first dialog
// after loading opens with no axis on.
std::uint32_t alignSettings = 0;

namespace {

const char kTitle[] = "Quorline";

// The Japanese labels, byte for byte in both encodings.
const char kKeepSelectionUtf8[] =
    "\xE9\x81\xB8\xE6\x8A\x9E\xE7\xB6\xAD\xE6\x8C\x81";
// Each byte is written as an escape because a hex escape takes in every hex digit that follows it;
// a plain letter such as E right after one would change the byte.
const char kKeepSelectionCp932[] = "\x91\x49\x91\xF0\x88\xDB\x8E\x9D";
const char kEvenSpacingUtf8[] = "\x20\xE5\x9D\x87\xE7\xAD\x89";
const char kEvenSpacingCp932[] = "\x20\x8B\xCF\x93\x99";

// Start, end, min, mid, max, zero, start-to-end.
const char *const kChoiceItemsUtf8[] = {
    "\x20\xE5\xA7\x8B\xE7\x82\xB9\x20", "\x20\xE7\xB5\x82\xE7\x82\xB9\x20",
    "\x20\xE6\x9C\x80\xE5\xB0\x8F\x20", "\x20\xE4\xB8\xAD\xE9\x96\x93\x20",
    "\x20\xE6\x9C\x80\xE5\xA4\xA7\x20", "\x20\xE3\x82\xBC\xE3\x83\xAD\x20",
    "\x20\xE5\xA7\x8B\xE7\xB5\x82\x20", nullptr};
// The position in the list is the choice number used everywhere else: item 0 is what key '1'
// selects and item 6 what '7' selects. Both language tables need the same order, and the null
// entry ends the list.
const char *const kChoiceItemsCp932[] = {
    "\x20\x8E\x6E\x93\x5F\x3A\x20", "\x20\x8F\x49\x93\x5F\x3A\x20",
    "\x20\x8D\xC5\x8F\xAC\x3A\x20", "\x20\x92\x86\x8A\xD4\x3A\x20",
    "\x20\x8D\xC5\x91\xE5\x3A\x20", "\x20\x83\x5B\x83\x8D\x3A\x20",
    "\x20\x8E\x6E\x8F\x49\x3A\x20", nullptr};

// The leading 0x03 and "(j:1)" are for the panel services to interpret.
const char *const kAxisLabels[3] = {"\x03(j:1)X", "\x03(j:1)Y", "\x03(j:1)Z"};

// Toggles 84 wide, placed 90 apart by layOut, leave a gap of 6 between neighbours.
constexpr int kAxisToggleWidth = 84;
constexpr int kButtonWidth = 46;
constexpr int kPanelWidthOld = 326;
constexpr int kPanelWidth = 320;
constexpr int kPanelHeight = 100;

// Points at the constant tables above, so it can be copied freely and owns nothing.
struct Labels {
  const char *keepSelection;
  const char *evenSpacing;
  const char *const *choiceItems;
};

// Both bounds are inclusive: builds 1540 and 2518 still get UTF-8, 1539 and 2519 get CP932.
Labels labelsFor(unsigned hostBuild) {
  if (hostBuild >= kFirstUtf8LabelBuild && hostBuild <= kLastUtf8LabelBuild) {
    return {kKeepSelectionUtf8, kEvenSpacingUtf8, kChoiceItemsUtf8};
  }
  return {kKeepSelectionCp932, kEvenSpacingCp932, kChoiceItemsCp932};
}

// Passes on whatever addControl returns, null included; addControls checks the results together at
// its end.
LWControl *addButton(const LWPanelFuncs *panels, LWPanelID panel,
                     const char *typeName, int width, const char *label) {
  LWPanControlDesc description{};
  description.button.type = LWT_BUTTON_CTL;
  description.button.width = width;
  description.button.height = 0;
  return panels->addControl(panel, typeName, &description, label);
}

LWControl *addPlain(const LWPanelFuncs *panels, LWPanelID panel,
                    const char *typeName, int typeCode, const char *label) {
  LWPanControlDesc description{};
  description.type = typeCode;
  return panels->addControl(panel, typeName, &description, label);
}

// Creates every control before testing any. On false some controls may already exist in the panel,
// and the caller has to destroy the panel.
bool addControls(const LWPanelFuncs *panels, LWPanelID panel,
                 const Labels &labels, AlignDialog *dialog) {
  dialog->keepSelectionBox = addPlain(panels, panel, "BoolControl",
                                      LWT_BOOL_CTL, labels.keepSelection);
  // The reference to the pointer makes the assignment land in the dialog's own array; a plain
  // pointer copy would leave the fields null and fail the check below.
  for (LWControl *&field : dialog->numberFields) {
    field = addPlain(panels, panel, "FloatControl", LWT_FLOAT_CTL, "");
  }
  for (int a = kAxisX; a <= kAxisZ; ++a) {
    dialog->axisToggles[a] = addButton(panels, panel, "BoolButtonControl",
                                       kAxisToggleWidth, kAxisLabels[a]);
  }
  dialog->onOffButton =
      addButton(panels, panel, "ButtonControl", kButtonWidth, "On/Off");
  dialog->copyButton =
      addButton(panels, panel, "ButtonControl", kButtonWidth, "ClipBrd");
  dialog->evenSpacingToggle = addButton(panels, panel, "BoolButtonControl",
                                        kButtonWidth, labels.evenSpacing);
  LWPanControlDesc choice{};
  choice.choice.type = LWT_CHOICE_CTL;
  choice.choice.items = labels.choiceItems;
  choice.choice.vertical = 0;
  dialog->choiceControl =
      panels->addControl(panel, "ChoiceControl", &choice, "");

  // A host that refuses a control leaves the dialog unusable: every action
  // reaches all of them.
  const LWControl *all[] = {dialog->keepSelectionBox, dialog->numberFields[0],
                            dialog->numberFields[1],  dialog->numberFields[2],
                            dialog->axisToggles[0],   dialog->axisToggles[1],
                            dialog->axisToggles[2],   dialog->onOffButton,
                            dialog->copyButton,       dialog->evenSpacingToggle,
                            dialog->choiceControl};
  for (const LWControl *control : all) {
    if (!control) return false;
  }
  return true;
}

// Unpacks the bits that readBack packed. For 338 the low four bits give choice 2, bits 4 to 6 read
// 1, 0, 1 for X on, Y off, Z on, bit 7 leaves even spacing off and bit 8 turns keep selection on.
void presetFromSettings(const AlignDialog &dialog, std::uint32_t settings) {
  setControlInt(dialog.choiceControl, CTL_VALUE,
                static_cast<int>(settings & kSettingsChoiceMask));
  for (int a = kAxisX; a <= kAxisZ; ++a) {
    setControlInt(
        dialog.axisToggles[a], CTL_VALUE,
        static_cast<int>((settings >> (kSettingsAxisShift + a)) & 1u));
  }
  setControlInt(dialog.evenSpacingToggle, CTL_VALUE,
                static_cast<int>((settings >> kSettingsEvenSpacingShift) & 1u));
  setControlInt(
      dialog.keepSelectionBox, CTL_VALUE,
      static_cast<int>((settings >> kSettingsKeepSelectionShift) & 1u));
}

void place(LWControl *control, int x, int y) {
  setControlInt(control, CTL_X, x);
  setControlInt(control, CTL_Y, y);
}

// For controls whose width is not given when they are created, unlike the buttons.
void placeSized(LWControl *control, int width, int x, int y) {
  setControlInt(control, CTL_W, width);
  place(control, x, y);
}

// Four lines: the choice; the axis toggles and "On/Off"; the number fields
// and the even-spacing toggle; keep selection and "ClipBrd". Buttons keep
// the widths of their descriptions.
void layOut(const AlignDialog &dialog) {
  placeSized(dialog.choiceControl, 322, 3, -2);
  place(dialog.axisToggles[kAxisX], 9, 18);
  place(dialog.axisToggles[kAxisY], 99, 18);
  place(dialog.axisToggles[kAxisZ], 189, 18);
  place(dialog.onOffButton, 279, 18);
  placeSized(dialog.numberFields[kAxisX], 90, 3, 38);
  placeSized(dialog.numberFields[kAxisY], 90, 93, 38);
  placeSized(dialog.numberFields[kAxisZ], 90, 183, 38);
  place(dialog.evenSpacingToggle, 279, 38);
  placeSized(dialog.keepSelectionBox, 84, 9, 58);
  place(dialog.copyButton, 279, 58);
}

// The number fields get their own axis toggle as event data, not the dialog, because
// alignNumberEvent casts its data to a control. The toggles and the keep-selection box need no
// handler: their values are read when they are wanted.
void wireEvents(AlignDialog *dialog) {
  setControlEvent(dialog->choiceControl, alignChoiceEvent, dialog);
  setControlEvent(dialog->onOffButton, alignToggleEvent, dialog);
  setControlEvent(dialog->copyButton, alignCopyEvent, dialog);
  for (int a = kAxisX; a <= kAxisZ; ++a) {
    setControlEvent(dialog->numberFields[a], alignNumberEvent,
                    dialog->axisToggles[a]);
  }
}

// Must run while the panel still exists, since it asks the controls for their values.
void readBack(const AlignDialog &dialog, AlignContext *context) {
  context->choice = getControlInt(dialog.choiceControl, CTL_VALUE);
  // The mask is cleared first because the loop only adds bits. Each toggle has to deliver 0 or 1:
  // X goes to bit 0, Y to bit 1 and Z to bit 2, and a larger value would spill into the next axis.
  context->axisMask = 0;
  for (int a = kAxisX; a <= kAxisZ; ++a) {
    context->axisMask |= static_cast<std::uint32_t>(
                             getControlInt(dialog.axisToggles[a], CTL_VALUE))
                         << a;
  }
  context->evenSpacing = getControlInt(dialog.evenSpacingToggle, CTL_VALUE);
  context->keepSelection = getControlInt(dialog.keepSelectionBox, CTL_VALUE);
  // Choice 2 with X and Z on (mask 5), no even spacing and keep selection on packs to 2 + 5 * 16 +
  // 256 = 338. The parts are not masked here, so a choice above 15 would run into the axis bits.
  alignSettings = static_cast<std::uint32_t>(context->choice) |
                  (context->axisMask << kSettingsAxisShift) |
                  (static_cast<std::uint32_t>(context->evenSpacing)
                   << kSettingsEvenSpacingShift) |
                  (static_cast<std::uint32_t>(context->keepSelection)
                   << kSettingsKeepSelectionShift);
  // The target is what the fields show at confirmation, not the chosen reference row, so a number
  // typed over a preset wins. All three axes are read; beginFillTarget carries the mask that
  // decides which ones are used.
  for (int a = kAxisX; a <= kAxisZ; ++a) {
    context->rows[kRowTarget].v[a] =
        getControlDouble(dialog.numberFields[a], CTL_VALUE);
  }
}

}  // namespace

std::int32_t runAlignDialog(GlobalFunc global, AlignContext *context) {
  auto *panels =
      static_cast<LWPanelFuncs *>(lookupGlobal(global, LWPANELFUNCS_GLOBAL));
  if (!panels) return 0;
  LWPanelID panel = panels->create(kTitle, nullptr);
  if (!panel) return 0;

  // Lives on this stack frame while the panel services and the event handlers hold its address, so
  // every path below destroys the panel before returning.
  AlignDialog dialog{};
  panels->globalFun = global;
  dialog.global = global;
  panels->user_data = &dialog;
  // Needed before alignChoiceEvent runs below, which reads the reference rows through this
  // pointer.
  dialog.context = context;
  centreOnDesktop(&dialog.centreX, &dialog.centreY);

  if (!addControls(panels, panel, labelsFor(context->hostBuild), &dialog)) {
    panels->destroy(panel);
    return 0;
  }
  presetFromSettings(dialog, alignSettings);
  // Called by hand to bring the numbers and the ghosting in line with the preset choice. It reads
  // the choice from the control, so it has to follow presetFromSettings.
  alignChoiceEvent(dialog.choiceControl, &dialog);
  layOut(dialog);
  // Wired after the presets, so no handler is attached while the initial values are being written.
  wireEvents(&dialog);

  // The panel's callbacks receive the panel services record, not the dialog; dialogOf then reaches
  // the dialog through user_data.
  setPanelPointer(panels, panel, PAN_USERDATA, panels);
  setPanelPointer(panels, panel, PAN_USERKEYS,
                  functionPointer(alignKeyFunction));
  setPanelPointer(panels, panel, PAN_USERDRAW,
                  functionPointer(alignPlaceFunction));
  setPanelInt(
      panels, panel, PAN_W,
      context->hostBuild < kNarrowPanelBuild ? kPanelWidthOld : kPanelWidth);
  setPanelInt(panels, panel, PAN_H, kPanelHeight);
  // Only the vertical position is set here; alignPlaceFunction sets the horizontal one.
  setPanelInt(panels, panel, PAN_Y, dialog.centreY);

  std::int32_t result = panels->open(panel, PANF_MODAL);
  // Leaves before readBack, so a cancelled dialog changes neither the context nor alignSettings.
  if (result == 0) {
    panels->destroy(panel);
    return 0;
  }
  readBack(dialog, context);
  // The settings have been remembered by now, so the next dialog opens with the same choice and
  // flags even though this run is refused. The zero result tells the caller to move nothing.
  if (context->axisMask == 0) {
    showWarning(context->messages, "Not selected axis");
    result = 0;
  }
  panels->destroy(panel);
  return result;
}

}  // namespace ql
