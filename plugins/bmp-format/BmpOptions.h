// The save options: storing the chosen layout in the document record, the scripting
// parameters that record and replay them, the two option pages and the options step.
// The pages and the descriptors are reached through small interfaces, which the plug-in backs
// with the dialog toolkit and the host's descriptor procedures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "plugins/bmp-format/BmpFormat.h"
#include "plugins/framework/HostImage.h"
#include "plugins/framework/OptionPage.h"
#include "plugins/framework/ScriptDescriptor.h"

namespace bmp {

// Scripting keys, types and values.
constexpr uint32_t kKeyPlatform = FourCC("Pltf");
constexpr uint32_t kKeyDepth = FourCC("BtDp");
constexpr uint32_t kKeyCompress = FourCC("Cmpr");
constexpr uint32_t kKeyFlip = FourCC("FlpV");
constexpr uint32_t kPlatformWindows = FourCC("Win ");
constexpr uint32_t kPlatformOs2 = FourCC("OS2 ");

// Dialog resources and control ids of the two pages.
constexpr int16_t kBasicPageId = 16001;
constexpr int16_t kAdvancedPageId = 16002;
namespace item {
constexpr int32_t kOk = 1;
constexpr int32_t kCancel = 2;
constexpr int32_t kWindows = 100;
constexpr int32_t kOs2 = 101;
constexpr int32_t kDepth1 = 102;  // the depth radios, 102..107
constexpr int32_t kDepth4 = 103;
constexpr int32_t kDepth8 = 104;
constexpr int32_t kDepth16 = 105;
constexpr int32_t kDepth24 = 106;
constexpr int32_t kDepth32 = 107;
constexpr int32_t kCompress = 108;
constexpr int32_t kTopDown = 109;
constexpr int32_t kAdvanced = 110;
constexpr int32_t kRadio555 = 200;  // the layout radios of the advanced page, 200..207
constexpr int32_t kRadio1555 = 201;
constexpr int32_t kRadio4444 = 204;
constexpr int32_t kRadioA888 = 207;
constexpr int32_t kBasic = 210;
}  // namespace item

// Stores the globals' choices in the record: form, depth, row order, compression, and the
// masks, shifts and maxima of the layouts that have them.
void StoreChoices(BmpGlobals& g, BmpDocumentRecord& record);

// Sets layoutChoice and depthChoice to a layout code (depth -1 for an unknown code).
void ChooseLayout(BmpGlobals& g, uint32_t layout);

using plugin::OptionPage;
using plugin::OptionPages;
using plugin::ScriptReader;
using plugin::ScriptWriter;

// Takes recorded parameters into the globals and the record; answers true without error.
bool ReadOptionParams(BmpGlobals& g, BmpDocumentRecord& record, int16_t playMode, ScriptReader& in, int16_t& error);
// Records the options; answers true when the last put succeeded.
bool WriteOptionParams(const BmpGlobals& g, const BmpDocumentRecord& record, ScriptWriter& out, int16_t& error);

// Runs the basic page (and the advanced page when the user switches to it) until one of them
// is accepted or cancelled; answers true on acceptance with the choices in the globals.
bool RunOptionPages(BmpGlobals& g, BmpDocumentRecord& record, const plugin::ImageDescription& image,
                    OptionPages& pages);

// Forgets what the pages remembered between runs (the plug-in keeps it while it is loaded).
void ResetOptionPageMemory();

// The options step: recorded parameters (read by `readParams`, which answers whether any were
// read and sets its error), else the pages; then the record is filled for writing. On cancel
// the record is left as it was. Answers 0 or the error.
int16_t RunOptionsStep(BmpGlobals& g, BmpDocumentRecord& record, const plugin::ImageDescription& image,
                       int16_t playMode, const std::function<bool(int16_t& error)>& readParams, OptionPages& pages);

}  // namespace bmp
