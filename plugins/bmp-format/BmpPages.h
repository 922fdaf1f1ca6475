// The two option pages as dialogs of the toolkit, built from the plug-in's "Vstn" resources
// 16001 and 16002 through the host's dialog suite. A page that cannot be built answers Cancel.
#pragma once

#include <memory>
#include <optional>

#include "plugins/bmp-format/BmpOptions.h"
#include "plugins/framework/TKDialog.h"

namespace bmp {

class DialogPage : public OptionPage {
public:
  DialogPage(int16_t resourceId, void (*eventProc)(EventRecord*));
  void setValue(int32_t id, bool on) override;
  bool isOn(int32_t id) override;
  void setEnabled(int32_t id, bool enabled) override;
  int32_t run() override;

private:
  TKBaseControl* control(int32_t id);

  TKDialog _dialog;
  void (*_eventProc)(EventRecord*);
  std::optional<TKFocus> _focus;
};

class DialogPages : public OptionPages {
public:
  explicit DialogPages(void (*eventProc)(EventRecord*)) : _eventProc(eventProc) {}
  std::unique_ptr<OptionPage> open(int16_t resourceId) override;

private:
  void (*_eventProc)(EventRecord*);
};

}  // namespace bmp
