// The save options: storing the chosen layout in the document record, the scripting
// parameters that record and replay them, and the logic of the two option pages.
#pragma once

#include <cstdint>

#include "plugins/bmp-format/BmpFormat.h"

namespace bmp {

// Stores the globals' choices in the record: form, depth, row order, compression, and the
// masks, shifts and maxima of the layouts that have them.
void StoreChoices(BmpGlobals& g, BmpDocRecord& record);

// Sets the globals' choices to the given layout and form, as a page or the scripting would.
void ChooseLayout(BmpGlobals& g, uint32_t layout);

}  // namespace bmp
