/*
 * Holds the save-option logic: a basic page for form and depth and an advanced page for masked
 * layouts, the scripting parameters and the options step. RunPage opens a page, then passes each
 * hit to handle until the answer is not kRejected. RunOptionPages swaps pages on kSwitch.
 * Accepting a page writes the choices into BmpGlobals, and StoreChoices then copies them into
 * BmpDocumentRecord. PageMemory is a function-local static shared by both pages and kept across
 * runs until ResetOptionPageMemory. RunOptionsStep orders the work: read parameters, maybe run the
 * pages, store the choices, then check them with PrepareHeader.
 */
#include "plugins/bmp-format/BmpOptions.h"

#include "plugins/bmp-format/BmpWriter.h"

namespace bmp {
namespace {

// Kept while the plug-in stays loaded: the radio chosen last on either page, the form radio,
// and the row-order box as it was before the OS/2 form cleared it.
struct PageMemory {
    // Item id of the radio selected last (102..107 on the basic page, 200..207 on the advanced
    // page). Zero means none, so the next choose always acts.
    int32_t depthRadio = 0;
    // Zero means no form has been set up yet, so formSetup's early return cannot skip the first
    // setup.
    int32_t formRadio = 0;
    bool rowOrder = false;
};

PageMemory& Memory() {
    static PageMemory memory;
    return memory;
}

// Indexed by id minus kDepth1; for example kDepth16 (105) gives index 3, which is 16 bits.
constexpr int16_t kBasicDepths[] = {1, 4, 8, 16, 24, 32};  // items 102..107

struct AdvancedLayout {
    int32_t item;
    uint32_t layout;
};
// Maps each advanced radio to its layout code; accept walks the whole table.
constexpr AdvancedLayout kAdvancedLayouts[] = {
    {200, kLayout16},   {201, kLayout1555}, {202, kLayoutX565}, {203, kLayoutX444},
    {204, kLayout4444}, {205, kLayout24},   {206, kLayoutX888}, {207, kLayout32},
};

enum class PageAnswer { kAccepted, kCancelled, kRejected, kSwitch };

bool IsGreyOrIndexed(const plugin::ImageDescription& image) {
    return image.imageMode == kModeGrayscale || image.imageMode == kModeIndexed;
}

// Going to the other page keeps the row order and drops the page's own choices.
PageAnswer SwitchPages(BmpGlobals& g, BmpDocumentRecord& r, OptionPage& page) {
    // Only the row-order box carries over. It also goes into the record, so the next page's open
    // shows it.
    g.topDownRows = page.isOn(item::kTopDown);
    g.os2Choice = 0;
    g.compressChoice = 0;
    r.topDown = g.topDownRows;
    return PageAnswer::kSwitch;
}

class BasicPage {
public:
    BasicPage(BmpGlobals& g, BmpDocumentRecord& r, const plugin::ImageDescription& image, OptionPage& page)
        : g_(g), r_(r), image_(image), page_(page) {}

    void open() {
        const int32_t form = r_.isOS2 ? item::kOs2 : item::kWindows;
        page_.setValue(item::kOs2, r_.isOS2);
        page_.setValue(item::kWindows, !r_.isOS2);
        // The OS/2 form offers no 16 or 32 bits.
        if (r_.isOS2) {
            page_.setEnabled(item::kDepth16, false);
            page_.setEnabled(item::kDepth32, false);
        }
        // Opening shows the stored row order, whatever an earlier page left behind.
        page_.setValue(item::kTopDown, r_.topDown);
        Memory().rowOrder = r_.topDown;
        // Zeroing the remembered form makes formSetup run in full, even when an earlier run set up
        // the same form.
        Memory().formRadio = 0;
        formSetup(form);
        page_.setValue(item::kCompress, r_.compression == kCompressRle8 || r_.compression == kCompressRle4);
        selectDepth(initialDepth());
        // The OS/2 form's row-order box was remembered and cleared by the form setup above.
        if (!(form == item::kWindows && IsGreyOrIndexed(image_))) {
            page_.setValue(item::kCompress, false);
            page_.setEnabled(item::kCompress, false);
        }
    }

    PageAnswer handle(int32_t hit) {
        switch (hit) {
            case item::kWindows:
            case item::kOs2:
                formSetup(hit);
                // Reselecting the remembered depth recomputes the compress box for the new form.
                // An OS/2 setup may already have moved 16 or 32 bits to 24.
                selectDepth(Memory().depthRadio);
                return PageAnswer::kRejected;
            case item::kDepth1:
            case item::kDepth16:
            case item::kDepth24:
            case item::kDepth32:
                // These depths have no run-length form.
                page_.setEnabled(item::kCompress, false);
                selectDepth(hit);
                return PageAnswer::kRejected;
            case item::kDepth4:
            case item::kDepth8:
                if (page_.isOn(item::kWindows)) page_.setEnabled(item::kCompress, true);
                selectDepth(hit);
                return PageAnswer::kRejected;
            case item::kCompress:
            // The two check boxes toggle themselves; every answer of kRejected keeps the page
            // running.
            case item::kTopDown: page_.setValue(hit, !page_.isOn(hit)); return PageAnswer::kRejected;
            case item::kAdvanced: return SwitchPages(g_, r_, page_);
            case item::kOk: return accept();
            case item::kCancel: return PageAnswer::kCancelled;
            default: return PageAnswer::kRejected;
        }
    }

private:
    // Bitmap images disable items 103..110 except compress and row order, leaving 1 bit. RGB
    // disables 1, 4 and 8 bits and opens on 32 bits when there are more than 3 planes and the form
    // is not OS/2. Other modes start from the record's depth, 4 when bitCount is 4 and 8
    // otherwise, and fall to 8 when the palette holds more than 16 colours.
    int32_t initialDepth() {
        switch (image_.imageMode) {
            case kModeBitmap:
                for (int32_t id = item::kDepth4; id <= item::kAdvanced; ++id) {
                    if (id != item::kCompress && id != item::kTopDown) page_.setEnabled(id, false);
                }
                return item::kDepth1;
            case kModeRGB:
                for (int32_t id = item::kDepth1; id <= item::kDepth8; ++id) page_.setEnabled(id, false);
                return image_.planeCount > 3 && !r_.isOS2 ? item::kDepth32 : item::kDepth24;
            default: {
                int32_t depth = r_.bitCount == 4 ? item::kDepth4 : item::kDepth8;
                if (ComputePaletteStats(image_).count > 16) {
                    page_.setEnabled(item::kDepth4, false);
                    depth = item::kDepth8;
                }
                // Grey with alpha keeps it at 32 bits, which the page offers and opens on.
                const bool greyAlpha = image_.imageMode == kModeGrayscale && KeepsAlpha(image_);
                for (int32_t id : {item::kDepth1, item::kDepth16, item::kDepth24, item::kDepth32, item::kAdvanced}) {
                    // Disables 1, 16, 24 and 32 bits and the advanced button, except 24 and 32 for
                    // grey with alpha.
                    page_.setEnabled(id, greyAlpha && (id == item::kDepth24 || id == item::kDepth32));
                }
                return greyAlpha && !r_.isOS2 ? item::kDepth32 : depth;
            }
        }
    }

    void selectDepth(int32_t depth) {
        // Keeps the depth radios exclusive. Compression is enabled only for 4 or 8 bits outside
        // the OS/2 form.
        for (int32_t id = item::kDepth1; id <= item::kDepth32; ++id) page_.setValue(id, id == depth);
        const bool rle = depth == item::kDepth4 || depth == item::kDepth8;
        page_.setEnabled(item::kCompress, !page_.isOn(item::kOs2) && rle);
        Memory().depthRadio = depth;
    }

    void clearRowOrder() {
        // The box is saved before it is cleared, so that a later Windows setup can restore it.
        Memory().rowOrder = page_.isOn(item::kTopDown);
        page_.setValue(item::kTopDown, false);
        page_.setEnabled(item::kTopDown, false);
    }

    void formSetup(int32_t form) {
        // Nothing is done when the form is the one last set up.
        if (form == Memory().formRadio) return;
        if (form == item::kWindows) {
            page_.setValue(item::kWindows, true);
            // 16 and 32 bits come back only while 24 is on.
            if (page_.isOn(item::kDepth24)) {
                page_.setEnabled(item::kDepth16, true);
                page_.setEnabled(item::kDepth32, true);
            }
            page_.setEnabled(item::kCompress, true);
            page_.setEnabled(item::kTopDown, true);
            if (image_.imageMode == kModeRGB) page_.setEnabled(item::kAdvanced, true);
            page_.setValue(item::kTopDown, Memory().rowOrder);
            page_.setValue(item::kOs2, false);
        } else {
            page_.setValue(item::kWindows, false);
            page_.setValue(item::kOs2, true);
            // OS/2 cannot hold 16 or 32 bits, so either moves to 24 bits.
            if (page_.isOn(item::kDepth16) || page_.isOn(item::kDepth32)) selectDepth(item::kDepth24);
            for (int32_t id : {item::kDepth16, item::kDepth32, item::kCompress, item::kAdvanced}) {
                page_.setEnabled(id, false);
            }
            clearRowOrder();
        }
        Memory().formRadio = form;
    }

    PageAnswer accept() {
        g_.depthChoice = -1;
        g_.layoutChoice = 0;
        // The last radio that is on wins. The layout is kLayout1 plus the radio's offset, so
        // kDepth8 gives kLayout1 + 2.
        for (int32_t id = item::kDepth1; id <= item::kDepth32; ++id) {
            if (page_.isOn(id)) {
                g_.depthChoice = kBasicDepths[id - item::kDepth1];
                g_.layoutChoice = uint32_t(kLayout1 + (id - item::kDepth1));
            }
        }
        const bool os2 = page_.isOn(item::kOs2);
        g_.os2Choice = os2;
        // The OS/2 form drops row order and compression even when their boxes are on. Compression
        // needs 4 or 8 bits.
        g_.topDownRows = page_.isOn(item::kTopDown) && !os2;
        g_.compressChoice = page_.isOn(item::kCompress) && (g_.depthChoice == 4 || g_.depthChoice == 8) && !os2;
        // With no depth radio on, depthChoice stays -1 and the page answers as cancelled.
        return g_.depthChoice > 0 ? PageAnswer::kAccepted : PageAnswer::kCancelled;
    }

    BmpGlobals& g_;
    BmpDocumentRecord& r_;
    const plugin::ImageDescription& image_;
    OptionPage& page_;
};

class AdvancedPage {
public:
    AdvancedPage(BmpGlobals& g, BmpDocumentRecord& r, const plugin::ImageDescription& image, OptionPage& page)
        : g_(g), r_(r), image_(image), page_(page) {}

    void open() {
        page_.setValue(item::kTopDown, r_.topDown);
        // With fewer than 4 planes there is no alpha, so the radios of the alpha layouts are
        // disabled.
        if (image_.planeCount < 4) {
            for (int32_t id : {item::kRadio1555, item::kRadio4444, item::kRadioA888}) page_.setEnabled(id, false);
        }
        // A fresh page shows no radio on: choose even when the remembered radio is the same.
        Memory().depthRadio = 0;
        choose(image_.planeCount < 4 ? item::kRadio555 : item::kRadio1555);
    }

    PageAnswer handle(int32_t hit) {
        // Any radio in 200..207 is a layout choice.
        if (hit >= item::kRadio555 && hit <= item::kRadioA888) {
            choose(hit);
            return PageAnswer::kRejected;
        }
        switch (hit) {
            case item::kTopDown: page_.setValue(hit, !page_.isOn(hit)); return PageAnswer::kRejected;
            case item::kBasic: return SwitchPages(g_, r_, page_);
            case item::kOk: return accept();
            case item::kCancel: return PageAnswer::kCancelled;
            default: return PageAnswer::kRejected;
        }
    }

private:
    void choose(int32_t id) {
        // A radio that is already chosen is skipped, which is why open first zeroes depthRadio.
        if (id == Memory().depthRadio) return;
        for (int32_t other = item::kRadio555; other <= item::kRadioA888; ++other) page_.setValue(other, other == id);
        Memory().depthRadio = id;
    }

    PageAnswer accept() {
        g_.layoutChoice = 0;
        g_.depthChoice = -1;
        for (const AdvancedLayout& l : kAdvancedLayouts) {
            // ChooseLayout gives -1 for an unknown code. If no radio is on, depthChoice stays -1
            // and the answer is cancelled.
            if (page_.isOn(l.item)) ChooseLayout(g_, l.layout);
        }
        // This page always writes the Windows form without run-length compression.
        g_.os2Choice = 0;
        g_.topDownRows = page_.isOn(item::kTopDown);
        g_.compressChoice = 0;
        return g_.depthChoice > 0 ? PageAnswer::kAccepted : PageAnswer::kCancelled;
    }

    BmpGlobals& g_;
    BmpDocumentRecord& r_;
    const plugin::ImageDescription& image_;
    OptionPage& page_;
};

template <typename Page>
PageAnswer RunPage(Page logic, OptionPage& page) {
    logic.open();
    for (;;) {
        const PageAnswer answer = logic.handle(page.run());
        if (answer != PageAnswer::kRejected) return answer;
    }
}

// Bitmap images take 1 bit, grey and indexed take 8, and every other mode takes 24.
uint32_t Os2LayoutFor(const plugin::ImageDescription& image) {
    switch (image.imageMode) {
        case kModeBitmap: return kLayout1;
        case kModeGrayscale:
        case kModeIndexed: return kLayout8;
        default: return kLayout24;
    }
}

}  // namespace

void ChooseLayout(BmpGlobals& g, uint32_t layout) {
    const LayoutInfo* info = FindLayout(layout);
    // An unknown code is still stored, but with depth -1.
    g.layoutChoice = layout;
    g.depthChoice = info ? info->bitCount : -1;
}

void StoreChoices(BmpGlobals& g, BmpDocumentRecord& r) {
    r.isOS2 = g.os2Choice;
    r.bitCount = uint16_t(g.depthChoice);
    r.topDown = g.topDownRows;
    r.compression = kCompressNone;
    // Compression applies only at 4 or 8 bits; for example, compressChoice with bitCount 24 leaves
    // kCompressNone.
    if (g.compressChoice && r.bitCount == 4) r.compression = kCompressRle4;
    if (g.compressChoice && r.bitCount == 8) r.compression = kCompressRle8;
    // Run-length rows have no top-down form: such files are written bottom-up.
    if (r.compression != kCompressNone) r.topDown = g.topDownRows = 0;
    const LayoutInfo* layout = FindLayout(g.layoutChoice);
    // Layouts without masks keep the compression chosen above. Masked layouts replace it with
    // their own compression and set the masks, shifts and maxima used for packing pixels.
    if (layout == nullptr || !layout->hasMasks) return;
    r.compression = layout->compression;
    r.redMask = layout->red.mask;
    r.greenMask = layout->green.mask;
    r.blueMask = layout->blue.mask;
    r.alphaMask = layout->alpha.mask;
    g.redShift = layout->red.shift, g.redMax = layout->red.max;
    g.greenShift = layout->green.shift, g.greenMax = layout->green.max;
    g.blueShift = layout->blue.shift, g.blueMax = layout->blue.max;
    g.alphaShift = layout->alpha.shift, g.alphaMax = layout->alpha.max;
}

bool ReadOptionParams(BmpGlobals& g, BmpDocumentRecord& r, int16_t playMode, ScriptReader& in, int16_t& error) {
    // Only dialog play mode asks for the pages. Defaults are the Windows form, 32 bits, bottom-up
    // rows and no compression, before any key is applied.
    g.dialogWanted = playMode == kPlayModeDialog;
    r.topDown = 0;
    r.compression = kCompressNone;
    r.isOS2 = 0;
    r.bitCount = 32;
    g.layoutChoice = kLayout32;
    g.os2Choice = g.topDownRows = g.compressChoice = 0;
    g.depthGiven = 0;
    uint32_t key = 0;
    uint32_t type = 0;
    // Reading stops at the first key that fails.
    while (error == 0 && in.nextKey(key, type)) {
        uint32_t value = 0;
        bool flag = false;
        if (key == kKeyDepth) {
            // A depth key counts as given even when its FourCC matches no layout, and the 32-bit
            // defaults then stay.
            g.depthGiven = 1;
            error = in.getEnum(value);
            if (const LayoutInfo* layout = FindLayoutByFourCC(value)) {
                g.layoutChoice = layout->code;
                r.bitCount = uint16_t(layout->bitCount);
            }
        } else if (key == kKeyCompress) {
            error = in.getBoolean(flag);
            g.compressChoice = flag;
            r.compression = flag;
        } else if (key == kKeyFlip) {
            error = in.getBoolean(flag);
            r.topDown = g.topDownRows = flag;
        } else if (key == kKeyPlatform) {
            error = in.getEnum(value);
            r.isOS2 = g.os2Choice = value == kPlatformOs2;
        }
    }
    // Done after all keys, so OS/2 clears compression whatever order the keys came in.
    if (r.isOS2) r.compression = kCompressNone;
    // depthChoice follows the recorded depth or the 32-bit default.
    g.depthChoice = int16_t(r.bitCount);
    return error == 0;
}

bool WriteOptionParams(const BmpGlobals& g, const BmpDocumentRecord& r, ScriptWriter& out, int16_t& error) {
    // Each put overwrites error, so only the last put decides the answer.
    error = out.putEnum(kKeyPlatform, kKeyPlatform, r.isOS2 ? kPlatformOs2 : kPlatformWindows);
    const LayoutInfo* layout = FindLayout(g.layoutChoice);
    // An unknown layout is recorded as the 32-bit FourCC.
    error = out.putEnum(kKeyDepth, kKeyDepth, layout ? layout->fourCC : FourCC("BD32"));
    // Compression is not recorded for OS/2, and row order is recorded only when top-down.
    if (!r.isOS2) {
        error = out.putBoolean(kKeyCompress, r.compression == kCompressRle8 || r.compression == kCompressRle4);
    }
    if (r.topDown) error = out.putBoolean(kKeyFlip, true);
    return error == 0;
}

bool RunOptionPages(BmpGlobals& g, BmpDocumentRecord& r, const plugin::ImageDescription& image, OptionPages& pages) {
    bool advanced = false;
    for (;;) {
        // Each switch opens the other page anew, and the previous page is released at the end of
        // the loop pass.
        std::unique_ptr<OptionPage> page = pages.open(advanced ? kAdvancedPageId : kBasicPageId);
        const PageAnswer answer =
            advanced ? RunPage(AdvancedPage(g, r, image, *page), *page) : RunPage(BasicPage(g, r, image, *page), *page);
        if (answer != PageAnswer::kSwitch) return answer == PageAnswer::kAccepted;
        advanced = !advanced;
    }
}

void ResetOptionPageMemory() {
    Memory() = PageMemory{};
}

int16_t RunOptionsStep(BmpGlobals& g, BmpDocumentRecord& r, const plugin::ImageDescription& image, int16_t playMode,
                       const std::function<bool(int16_t& error)>& readParams, OptionPages& pages) {
    // The pages and SwitchPages change the record, so this copy is what a cancel restores.
    const BmpDocumentRecord before = r;
    // This stays 1 unless reading the parameters resets it, so the pages run when nothing clears
    // it.
    g.dialogWanted = 1;
    int16_t error = 0;
    readParams(error);
    if (error != 0) return error;
    // Silent play cannot show the pages.
    if (playMode == kPlayModeSilent && g.dialogWanted) return errFormatUnsupported;
    if (g.dialogWanted && !RunOptionPages(g, r, image, pages)) {
        r = before;
        return userCanceledErr;
    }
    // The OS/2 form without a depth takes the one that holds the image: it has no 32 bits.
    if (!g.dialogWanted && r.isOS2 && !g.depthGiven) ChooseLayout(g, Os2LayoutFor(image));
    StoreChoices(g, r);
    // Recorded values that cannot hold the image: the host may convert it and ask again.
    const int16_t answer = PrepareHeader(g, r, image, false);
    // Without the pages, stored choices that cannot hold the image become errFormatUnsupported;
    // otherwise the step answers with g.result.
    if (answer == kOptionsNeeded && !g.dialogWanted && g.result == 0) return errFormatUnsupported;
    return g.result;
}

}  // namespace bmp
