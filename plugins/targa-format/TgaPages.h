// The options dialog as a dialog of the toolkit, built from the plug-in's "Vstn" resource
// 16001 through the host's dialog suite. A dialog that cannot be built answers Cancel.
#pragma once

#include <optional>

#include "plugins/framework/TKDialog.h"
#include "plugins/targa-format/TgaOptions.h"

namespace tga {

class DialogPage : public OptionPage {
public:
  DialogPage(int16_t resourceId, void (*eventProc)(EventRecord*));
  void setValue(int32_t id, bool on) override;
  bool isOn(int32_t id) override;
  int32_t run() override;

private:
  TKBaseControl* control(int32_t id);

  TKDialog _dialog;
  void (*_eventProc)(EventRecord*);
  std::optional<TKFocus> _focus;
};

}  // namespace tga
