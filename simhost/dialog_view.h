// A command's dialog as a person would see it open: for `quorline-host
// dialog COMMAND`.
#ifndef QUORLINE_SIMHOST_DIALOG_VIEW_H
#define QUORLINE_SIMHOST_DIALOG_VIEW_H

#include <filesystem>
#include <string>

namespace simhost {

// Opens the command's dialog on a host of `build` (on a small scene that
// lets the command get as far as its dialog), cancels it, and describes it
// as it opened: each control's number (as `set=` and `click=` take it),
// type, decoded label, an English gloss, value, whether it is ghosted and
// the keys that drive it. A command without a dialog says so. Throws
// InputError for a command the module does not offer.
std::string describeDialog(const std::filesystem::path &module,
                           const std::string &command, unsigned build);

}  // namespace simhost

#endif
