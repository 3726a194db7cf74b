// Dialog scripts: what a person does in the module's dialogs, read once
// from a scenario or the command line into actions that the panel services
// carry out. A bad action is reported before anything runs.
#ifndef QUORLINE_SIMHOST_DIALOG_SCRIPT_H
#define QUORLINE_SIMHOST_DIALOG_SCRIPT_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace simhost {

// Key codes of keys that type no character. The arrows get code points of
// the private use area, so that no typed character can be taken for one.
constexpr unsigned kKeyCodeBackspace = 8;
constexpr unsigned kKeyCodeUp = 0xF700;
constexpr unsigned kKeyCodeDown = 0xF701;
constexpr unsigned kKeyCodeLeft = 0xF702;
constexpr unsigned kKeyCodeRight = 0xF703;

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

// Reads one action: "key=C" (one character, Tab, Enter, Space, Esc,
// Backspace, Up, Down, Left, Right or #N),
// "set=CONTROL:VALUE", "click=CONTROL", "ok" or "cancel". Throws
// std::invalid_argument naming the action and what is wrong with it.
DialogAction parseDialogAction(const std::string &text);

// A script: the actions in the order the person takes them.
using DialogScript = std::vector<DialogAction>;

// Reads a script from a scenario value (a text "key=7,key=q,ok" or a list of
// such texts). Throws std::invalid_argument naming the bad action. In the
// text form the actions are trimmed of surrounding white space; a list keeps
// each text as it is. Null or an empty text is an empty script.
DialogScript parseDialogScript(const nlohmann::json &value);
DialogScript parseDialogScript(const std::string &text);
// A literal would otherwise be ambiguous between the two above.
DialogScript parseDialogScript(const char *text);

}  // namespace simhost

#endif
