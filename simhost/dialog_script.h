// One action of a dialog script, read from its text. The panel services
// carry the actions out; parseDialogScript (panels.h) checks a whole script
// with the same reader, so a bad action is reported before anything runs.
#ifndef QUORLINE_SIMHOST_DIALOG_SCRIPT_H
#define QUORLINE_SIMHOST_DIALOG_SCRIPT_H

#include <cstddef>
#include <optional>
#include <string>

namespace simhost {

struct DialogAction {
  enum class Kind { kKey, kSet, kClick, kOk, kCancel };

  Kind kind = Kind::kOk;
  std::string text;  // the action as the script gave it, for reports

  // kKey: the key code handed to the panel's keyboard function.
  unsigned key = 0;

  // kSet, kClick: the control, by its place in creation order when the
  // reference is all digits, otherwise by its exact label text.
  std::optional<size_t> controlIndex;
  std::string controlLabel;

  // kSet: the value typed in.
  double value = 0.0;
};

// Reads one action: "key=C" (one character, Tab, Enter, Space, Esc or #N),
// "set=CONTROL:VALUE", "click=CONTROL", "ok" or "cancel". Throws
// std::invalid_argument naming the action and what is wrong with it.
DialogAction parseDialogAction(const std::string &text);

}  // namespace simhost

#endif
