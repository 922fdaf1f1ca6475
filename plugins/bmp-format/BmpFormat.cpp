/*
 * Looks up a pixel layout in kLayouts by its options code or its four-character scripting name;
 * each lookup returns the first match, or null.
 */
#include "plugins/bmp-format/BmpFormat.h"

namespace bmp {

const LayoutInfo* FindLayout(uint32_t code) {
    for (const LayoutInfo& layout : kLayouts) {
        if (layout.code == code) return &layout;
    }
    return nullptr;
}

const LayoutInfo* FindLayoutByFourCC(uint32_t fourCC) {
    for (const LayoutInfo& layout : kLayouts) {
        if (layout.fourCC == fourCC) return &layout;
    }
    return nullptr;
}

}  // namespace bmp
