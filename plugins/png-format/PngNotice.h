// The notice about mkTS chunks (dialog 16002), built through the host's dialog suite. A
// notice that cannot be built answers Cancel.
#pragma once

#include "plugins/png-format/PngOptions.h"

namespace png {

// Shows the notice until OK or Cancel; true for OK.
bool ConfirmNotice();

}  // namespace png
