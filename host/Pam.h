// The neutral image dump: netpbm PAM (P7), 8 or 16 bits, black-and-white, grey or RGB, with
// or without alpha. Indexed images are written as RGB (with alpha when a palette entry is
// transparent). 16-bit files read as the 16-bit modes, as a 16-bit reader hands them over.
#pragma once

#include <string>

#include "host/Image.h"

namespace host {

// Reads a PAM file; false with a message in *error when it is not one or is damaged.
bool ReadPam(const std::string& path, Image* image, std::string* error);
bool WritePam(const std::string& path, const Image& image, std::string* error);
// Writes the dump to an open descriptor (a file or standard output); false when a write failed
// (errno tells why).
bool WritePam(int fd, const Image& image);

}  // namespace host
