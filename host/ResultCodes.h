// Names of the result codes a plug-in step can end with, for messages.
#pragma once

#include <string>

#include "platform/carbon/MacTypes.h"

namespace host {

// "errFormatDamaged (-30501)"; unknown codes as "error -1234".
std::string ResultCodeName(OSErr code);

}  // namespace host
