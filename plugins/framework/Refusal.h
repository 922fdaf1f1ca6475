// Why a file was refused. Many checks answer the same code (errFormatDamaged); each also
// names itself here, so that a test can tell which one fired and a developer can see it:
// with ZELVAN_PLUGIN_DEBUG set in the environment every refusal is printed to standard error.
#pragma once

#include <cstdint>

namespace plugin {

// Records `reason` as this thread's latest refusal and answers `code`.
int16_t Refuse(int16_t code, const char* reason);
// The latest refusal's reason on this thread; empty when there was none since ForgetRefusal.
const char* LastRefusal();
void ForgetRefusal();

}  // namespace plugin
