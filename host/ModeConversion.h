// Mode changes the host makes before saving, when a writer does not take the image as it is:
// never a loss of colours, only of precision (16 to 8 bits) or of compactness (to RGB).
#pragma once

#include <optional>
#include <string>

#include "host/Image.h"

namespace host {

// Applies the next conversion an image editor would offer: 16 to 8 bits per sample, bitmap
// to grey, then grey or indexed to RGB. Answers what was done ("16 to 8 bits per sample"), or none
// when no conversion is left (RGB at 8 bits) or memory is short.
std::optional<std::string> ConvertOneStep(Image& image);

// An RGB image of 8-bit samples without alpha that has at most 256 colours becomes an indexed
// image of exactly those colours, in the order first met: the same pixels, a third of the
// samples. False, the image unchanged, when it has more colours, is of another kind, or memory is short.
bool IndexWhenColoursFit(Image& image);

}  // namespace host
