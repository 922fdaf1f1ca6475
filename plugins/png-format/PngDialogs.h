// The plug-in's dialogs over the dialog toolkit, built from its "Vstn" resources through the
// host's dialog suite: the options dialog (16001) and the notice about mkTS chunks (16002).
// A dialog that cannot be built answers Cancel.
#pragma once

#include <optional>

#include "plugins/framework/TKDialog.h"
#include "plugins/png-format/PngOptions.h"

namespace png {

class ToolkitOptionsDialog : public OptionsDialog {
public:
  explicit ToolkitOptionsDialog(void (*eventProc)(EventRecord*));
  void setValue(int32_t id, bool on) override;
  bool isOn(int32_t id) override;
  int32_t run() override;

private:
  TKBaseControl* control(int32_t id);

  TKDialog _dialog;
  void (*_eventProc)(EventRecord*);
  std::optional<TKFocus> _focus;
};

// Shows the notice until OK or Cancel; true for OK.
bool ConfirmNotice();

}  // namespace png
