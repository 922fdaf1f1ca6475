// Result codes a plug-in step can end with, for messages.
#pragma once

#include <string>

#include "platform/carbon/MacTypes.h"

namespace host {

enum class Step { Reading, Writing };

// What the code means to the person converting, with the code in brackets:
// "damaged BMP file [-30501]". `format` names the file's format ("BMP").
std::string ResultCodeMessage(OSErr code, const std::string& format, Step step);

}  // namespace host
