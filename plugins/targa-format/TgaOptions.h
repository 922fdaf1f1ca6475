// The save options: the pixel depth of RGB images and run-length compression, the scripting
// parameters that record and replay them, the options dialog and the options step. The
// dialog and the descriptors are reached through small interfaces, which the plug-in backs
// with the dialog toolkit and the host's descriptor procedures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "plugins/framework/HostImage.h"
#include "plugins/framework/OptionPage.h"
#include "plugins/framework/ScriptDescriptor.h"
#include "plugins/targa-format/TgaFormat.h"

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

using plugin::OptionPage;
using plugin::ScriptReader;
using plugin::ScriptWriter;

// Takes the recorded depth and compression into the record; showDialog follows the play mode.
// Answers the first error, which ends the walk.
int16_t ReadOptionParams(TgaGlobals& g, TgaDocumentRecord& record, int16_t playMode, ScriptReader& in);
// Records depth and compression; answers the first error.
int16_t WriteOptionParams(const TgaDocumentRecord& record, ScriptWriter& out);

// Runs the dialog until OK or Cancel; on OK the choices go to the record. Answers whether OK
// was hit.
bool RunOptionsDialog(TgaDocumentRecord& record, OptionPage& page);

// A depth the options accept: 16, 24 or 32, anything else 24.
uint8_t AcceptedDepth(int32_t depth);

// The options step for an image: recorded parameters (read by `readParams`, answering its
// error), else the dialog (opened by `openPage`); grey and indexed images take only recorded
// parameters. Answers 0 or the error.
int16_t RunOptionsStep(TgaGlobals& g, TgaDocumentRecord& record, const plugin::ImageDescription& image,
                       const std::function<int16_t()>& readParams,
                       const std::function<std::unique_ptr<OptionPage>()>& openPage);

}  // namespace tga
