// A person driving the module's dialogs live, in place of a script: the
// panel player asks for each action, and shows the panel after each.
#ifndef QUORLINE_SIMHOST_DIALOG_DRIVER_H
#define QUORLINE_SIMHOST_DIALOG_DRIVER_H

#include <optional>

#include "simhost/dialog_script.h"

namespace simhost {

struct Panel;
struct PanelModel;

class DialogDriver {
 public:
  virtual ~DialogDriver() = default;

  // A modal open begins: take the screen and show the panel.
  virtual void opened(const PanelModel &model, const Panel &panel) = 0;
  // The person's next action, waiting for it; nothing when there is no
  // more input (the dialog is then cancelled).
  virtual std::optional<DialogAction> next(const PanelModel &model,
                                           const Panel &panel) = 0;
  // After each action: show the panel as it now is.
  virtual void show(const PanelModel &model, const Panel &panel) = 0;
  // The open ends, however it ends: give the screen back. Never throws.
  virtual void closed() noexcept = 0;
};

}  // namespace simhost

#endif
