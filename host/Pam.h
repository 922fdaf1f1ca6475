// The neutral image dump: netpbm PAM (P7), 8 or 16 bits, black-and-white, grey or RGB, with
// or without alpha. Indexed images are written as RGB (with alpha when a palette entry is
// transparent). 16-bit files read as the 16-bit modes, as a 16-bit reader hands them over.
// The older netpbm formats are read and written too: PBM (P1, P4), PGM (P2, P5) and PPM (P3,
// P6), plain or raw, with any MAXVAL up to 65535; they are written raw.
#pragma once

#include <optional>
#include <string>

#include "host/Image.h"

namespace host {

enum class NetpbmFormat { Pbm, Pgm, Ppm, Pnm, Pam };

// The format a file extension names (pbm, pgm, ppm, pnm, pam); none for others. PNM is the
// one of PBM, PGM and PPM that fits the image.
std::optional<NetpbmFormat> NetpbmFormatFor(const std::string& extension);
// Why the format cannot hold the image (PBM black and white only, PGM grey only); none when it can.
std::optional<std::string> NetpbmRefusal(const Image& image, NetpbmFormat format);
// What the format leaves out of the image (the alpha channel of PBM, PGM and PPM); none when nothing.
std::optional<std::string> NetpbmLoss(const Image& image, NetpbmFormat format);

// Reads any netpbm file (P1 to P7); false with a message in *error when it is not one or is damaged.
bool ReadNetpbm(const std::string& path, Image* image, std::string* error);
bool WriteNetpbm(int fd, const Image& image, NetpbmFormat format);
bool WriteNetpbm(const std::string& path, const Image& image, NetpbmFormat format, std::string* error);
bool WritePam(const std::string& path, const Image& image, std::string* error);
// Writes the dump to an open descriptor (a file or standard output); false when a write failed
// (errno tells why).
bool WritePam(int fd, const Image& image);

}  // namespace host
