// The save options (interlace and row filter in the document record): the scripting
// parameters that record and replay them, the options dialog, and the options step. The
// dialog and the descriptors are reached through small interfaces, which the plug-in backs
// with the dialog toolkit and the host's descriptor procedures.
#pragma once

#include <cstdint>
#include <functional>

#include "plugins/framework/OptionPage.h"
#include "plugins/framework/ScriptDescriptor.h"
#include "plugins/png-format/PngFormat.h"

namespace png {

// Scripting keys and values; each key is recorded as an enumeration whose type is the key.
constexpr uint32_t kKeyInterlace = FourCC("PGIT");
constexpr uint32_t kInterlaceNone = FourCC("PGIN");
constexpr uint32_t kInterlaceAdam7 = FourCC("PGIA");
constexpr uint32_t kKeyFilter = FourCC("PNGf");
// Indexed by filter type 0 … 5.
constexpr uint32_t kFilterCodes[6] = {FourCC("PGNo"), FourCC("PGSb"), FourCC("PGUp"),
                                      FourCC("PGAv"), FourCC("PGPt"), FourCC("PGAd")};

// Control ids of the options dialog.
namespace item {
constexpr int32_t kNothing = -1;
constexpr int32_t kOk = 1;
constexpr int32_t kCancel = 2;
constexpr int32_t kNoInterlace = 1001;
constexpr int32_t kAdam7 = 1002;
}  // namespace item

// Image modes the writer can save.
bool ModeWritable(uint16_t imageMode);

// Filter type of a recorded code; None for codes not in the table.
uint8_t FilterFromCode(uint32_t code);
// Recorded code of a filter type; None's code for values outside 1 … 5.
uint32_t CodeFromFilter(uint8_t filter);

using plugin::ScriptReader;
using plugin::ScriptWriter;

// Takes recorded parameters into the record; the first error ends the walk and is stored.
// showDialog becomes whether the play mode asks for the dialog.
void ReadOptionParams(PngDocumentRecord& record, int16_t playMode, ScriptReader& in, uint8_t& showDialog,
                      int16_t& error);
// Records the options; answers the first error.
int16_t WriteOptionParams(const PngDocumentRecord& record, ScriptWriter& out);

using OptionsDialog = plugin::OptionPage;

// Runs the dialog until OK or Cancel; on OK stores the interlace choice and adaptive filtering.
bool RunOptionsDialog(PngDocumentRecord& record, OptionsDialog& dialog);

// The options step for an image of `imageMode`: recorded parameters (read by `readParams`,
// which calls ReadOptionParams and answers its error), else the dialog (made by `openDialog`).
// On cancel the record is left as it was, parameters read on the way included. Answers 0 or the error.
int16_t RunOptionsStep(PngDocumentRecord& record, uint16_t imageMode, int16_t playMode, uint8_t& showDialog,
                       const std::function<int16_t()>& readParams,
                       const std::function<bool(PngDocumentRecord&)>& showOptionsDialog);

}  // namespace png
