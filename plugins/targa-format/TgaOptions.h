// The save options: the pixel depth of RGB images and run-length compression, the scripting
// parameters that record and replay them, the options dialog and the options step. The
// dialog and the descriptors are reached through small interfaces, which the plug-in backs
// with the dialog toolkit and the host's descriptor procedures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "plugins/targa-format/TgaFormat.h"
#include "plugins/targa-format/TgaHost.h"

namespace tga {

// Scripting keys.
constexpr uint32_t kKeyDepth = FourCC("BtDp");     // integer: 16, 24 or 32
constexpr uint32_t kKeyCompress = FourCC("Cmpr");  // boolean

// The options dialog resource and its control ids.
constexpr int16_t kOptionsDialogId = 16001;
namespace item {
constexpr int32_t kOk = 1;
constexpr int32_t kCancel = 2;
constexpr int32_t kDepth16 = 1001;  // 1001..1003 act as one radio group
constexpr int32_t kDepth24 = 1002;
constexpr int32_t kDepth32 = 1003;
constexpr int32_t kCompress = 1004;
}  // namespace item

// The recorded parameters, one key at a time.
class ScriptReader {
public:
  virtual ~ScriptReader() = default;
  // False at the end.
  virtual bool nextKey(uint32_t& key) = 0;
  virtual int16_t getInteger(int32_t& value) = 0;
  virtual int16_t getBoolean(bool& value) = 0;
};

class ScriptWriter {
public:
  virtual ~ScriptWriter() = default;
  virtual int16_t putInteger(uint32_t key, int32_t value) = 0;
  virtual int16_t putBoolean(uint32_t key, bool value) = 0;
};

// Takes the recorded depth and compression into the record; showDialog follows the play mode.
// Answers the first error, which ends the walk.
int16_t ReadOptionParams(TgaGlobals& g, TgaDocumentRecord& record, int16_t playMode, ScriptReader& in);
// Records depth and compression; answers the first error.
int16_t WriteOptionParams(const TgaDocumentRecord& record, ScriptWriter& out);

// The open options dialog.
class OptionPage {
public:
  virtual ~OptionPage() = default;
  virtual void setValue(int32_t id, bool on) = 0;
  virtual bool isOn(int32_t id) = 0;
  // Answers the next item: 1 OK, 2 Cancel, a control id, or -1.
  virtual int32_t run() = 0;
};

// Runs the dialog until OK or Cancel; on OK the choices go to the record. Answers whether OK
// was hit.
bool RunOptionsDialog(TgaDocumentRecord& record, OptionPage& page);

// A depth the options accept: 16, 24 or 32, anything else 24.
uint8_t AcceptedDepth(int32_t depth);

// The options step for an image: recorded parameters (read by `readParams`, answering its
// error), else the dialog (opened by `openPage`); grey and indexed images take only recorded
// parameters. Answers 0 or the error.
int16_t RunOptionsStep(TgaGlobals& g, TgaDocumentRecord& record, const TgaHostImage& image,
                       const std::function<int16_t()>& readParams,
                       const std::function<std::unique_ptr<OptionPage>()>& openPage);

}  // namespace tga
