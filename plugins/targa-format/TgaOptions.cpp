/*
 * Keeps the save options of an RGB image, its depth of 16, 24 or 32 bits and its compression flag,
 * in the document record, and moves them between the record, the scripting descriptors and the
 * dialog page. The options step seeds the depth from the plane count, lets recorded parameters
 * override it and clear showDialog, and only then runs the dialog, whose OK copies the page back
 * into the record.
 */
#include "plugins/targa-format/TgaOptions.h"

#include <algorithm>

namespace tga {
namespace {

// Parallel arrays: the radio item at each index stands for the depth at the same index.
constexpr int32_t kDepthItems[] = {item::kDepth16, item::kDepth24, item::kDepth32};
constexpr uint8_t kDepths[] = {16, 24, 32};

void SelectDepthItem(OptionPage& page, int32_t chosen) {
    for (const int32_t id : kDepthItems) page.setValue(id, id == chosen);
}

void ShowChoices(const TgaDocumentRecord& r, OptionPage& page) {
    const auto* depth = std::find(std::begin(kDepths), std::end(kDepths), r.depthChoice);
    // A depth outside the list selects item 0, which matches no radio, so all three are cleared.
    SelectDepthItem(page, depth == std::end(kDepths) ? 0 : kDepthItems[depth - std::begin(kDepths)]);
    page.setValue(item::kCompress, r.compress != 0);
}

void TakeChoices(TgaDocumentRecord& r, OptionPage& page) {
    r.compress = page.isOn(item::kCompress);
    // Neither 16 nor 24 on means 32, so the record always ends with a listed depth.
    r.depthChoice = page.isOn(item::kDepth16) ? 16 : page.isOn(item::kDepth24) ? 24 : 32;
}

}  // namespace

uint8_t AcceptedDepth(int32_t depth) {
    // For example 15 or 0 become 24, while 32 stays 32.
    return depth == 16 || depth == 24 || depth == 32 ? uint8_t(depth) : 24;
}

int16_t ReadOptionParams(TgaGlobals& g, TgaDocumentRecord& r, int16_t playMode, ScriptReader& in) {
    g.showDialog = playMode == kPlayModeDialog;
    uint32_t key = 0;
    uint32_t type = 0;
    // Keys other than depth and compression are ignored.
    while (in.nextKey(key, type)) {
        int16_t err = noErr;
        if (key == kKeyDepth) {
            int32_t depth = 0;
            if ((err = in.getInteger(depth)) == noErr) r.depthChoice = AcceptedDepth(depth);
        } else if (key == kKeyCompress) {
            bool compress = false;
            if ((err = in.getBoolean(compress)) == noErr) r.compress = compress;
        }
        if (err != noErr) return err;
    }
    return noErr;
}

int16_t WriteOptionParams(const TgaDocumentRecord& r, ScriptWriter& out) {
    const int16_t depthErr = out.putInteger(kKeyDepth, r.depthChoice);
    const int16_t compressErr = out.putBoolean(kKeyCompress, r.compress != 0);
    // Both values are written even after a failure; the depth error wins.
    return depthErr != noErr ? depthErr : compressErr;
}

bool RunOptionsDialog(TgaDocumentRecord& r, OptionPage& page) {
    ShowChoices(r, page);
    for (;;) {
        const int32_t hit = page.run();
        if (hit == item::kOk) {
            TakeChoices(r, page);
            return true;
        }
        if (hit == item::kCancel) return false;
        // The compress box and the depth radios are kept by hand: each hit is applied to the page
        // and the loop waits for the next.
        if (hit == item::kCompress) page.setValue(hit, !page.isOn(hit));
        if (std::find(std::begin(kDepthItems), std::end(kDepthItems), hit) != std::end(kDepthItems)) {
            SelectDepthItem(page, hit);
        }
    }
}

int16_t RunOptionsStep(TgaGlobals& g, TgaDocumentRecord& r, const plugin::ImageDescription& image,
                       const std::function<int16_t()>& readParams,
                       const std::function<std::unique_ptr<OptionPage>()>& openPage) {
    // Grey and indexed images have no dialog, but a recorded compression replays.
    if (image.imageMode != kModeRGB) return readParams();
    // More planes than a pixel holds keep the largest depth the file offers.
    r.depthChoice = uint8_t(std::min(image.planeCount * 8, 32));
    // The dialog is the default; ReadOptionParams then sets showDialog from the play mode, so
    // recorded parameters can suppress it.
    g.showDialog = 1;
    if (const int16_t err = readParams()) return err;
    if (g.showDialog && !RunOptionsDialog(r, *openPage())) return userCanceledErr;
    r.optionsConfirmed = 1;
    return noErr;
}

}  // namespace tga
