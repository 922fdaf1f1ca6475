/*
 * Moves the interlace and filter choices between the document record, recorded script enumerations
 * and the options dialog. The two parameter functions translate filters through kFilterCodes.
 * RunOptionsStep takes recorded parameters through its callback, then shows the dialog unless the
 * play mode is silent, and puts the record back as it was on cancel.
 */
#include "plugins/png-format/PngOptions.h"

namespace png {

bool ModeWritable(uint16_t imageMode) {
    // Every mode numbered at or below kModeRGB is writable, plus the two 16-bit modes.
    return imageMode <= kModeRGB || imageMode == kModeGray16 || imageMode == kModeRGB48;
}

uint8_t FilterFromCode(uint32_t code) {
    // A linear search of the six codes. A code found at index 3 gives filter 3, and an unknown
    // code gives None.
    for (uint8_t filter = kFilterNone; filter <= kFilterAdaptive; ++filter)
        if (kFilterCodes[filter] == code) return filter;
    return kFilterNone;
}

uint32_t CodeFromFilter(uint8_t filter) {
    // An out-of-range filter such as 9 records None's code instead of indexing past the table.
    return kFilterCodes[filter <= kFilterAdaptive ? filter : kFilterNone];
}

void ReadOptionParams(PngDocumentRecord& record, int16_t playMode, ScriptReader& in, uint8_t& showDialog,
                      int16_t& error) {
    showDialog = playMode == kPlayModeDialog;
    uint32_t key = 0;
    uint32_t type = 0;
    while (error == noErr && in.nextKey(key, type)) {
        // Other keys are passed over without reading their values.
        if (key != kKeyInterlace && key != kKeyFilter) continue;
        uint32_t value = 0;
        error = in.getEnum(value);
        if (error != noErr) break;
        if (key == kKeyInterlace)
            record.interlace = value == kInterlaceAdam7;
        else
            record.filterChoice = FilterFromCode(value);
    }
}

int16_t WriteOptionParams(const PngDocumentRecord& record, ScriptWriter& out) {
    int16_t error = out.putEnum(kKeyInterlace, kKeyInterlace, record.interlace ? kInterlaceAdam7 : kInterlaceNone);
    const int16_t filterError = out.putEnum(kKeyFilter, kKeyFilter, CodeFromFilter(record.filterChoice));
    // Both puts always run, and the interlace error wins over the filter error.
    return error != noErr ? error : filterError;
}

bool RunOptionsDialog(PngDocumentRecord& record, OptionsDialog& dialog) {
    dialog.setValue(item::kAdam7, record.interlace != 0);
    dialog.setValue(item::kNoInterlace, record.interlace == 0);
    int32_t hit = item::kNothing;
    while (hit != item::kOk && hit != item::kCancel) {
        hit = dialog.run();
        // The two toggles act as a radio pair.
        if (hit == item::kNoInterlace || hit == item::kAdam7) {
            dialog.setValue(item::kNoInterlace, hit == item::kNoInterlace);
            dialog.setValue(item::kAdam7, hit == item::kAdam7);
        }
    }
    if (hit == item::kCancel) return false;
    if (dialog.isOn(item::kNoInterlace))
        record.interlace = 0;
    else if (dialog.isOn(item::kAdam7))
        record.interlace = 1;
    // The dialog has no filter control, so OK always sets adaptive filtering.
    record.filterChoice = kFilterAdaptive;
    return true;
}

int16_t RunOptionsStep(PngDocumentRecord& record, uint16_t imageMode, int16_t playMode, uint8_t& showDialog,
                       const std::function<int16_t()>& readParams,
                       const std::function<bool(PngDocumentRecord&)>& showOptionsDialog) {
    if (!ModeWritable(imageMode)) return errFormatUnsupported;
    // Kept so that a cancel also undoes any parameters that readParams wrote into the record.
    const PngDocumentRecord before = record;
    showDialog = 1;
    const int16_t result = readParams();
    // A failed parameter read forces the dialog again, whatever the callback set.
    if (result != noErr) showDialog = 1;
    // Silent play never shows the dialog, even after a read error.
    if (playMode == kPlayModeSilent) showDialog = 0;
    if (showDialog && !showOptionsDialog(record)) {
        record = before;
        return userCanceledErr;
    }
    // Set whenever the step is not cancelled; a read error is still answered.
    record.optionsConfirmed = 1;
    return result;
}

}  // namespace png
