// Ctrl-C and SIGTERM during a conversion: the handlers only note the request; the engine's
// abortCheck answers it, so the running plug-in stops at its next row and cleans up.
#pragma once

namespace host {

// Installs the SIGINT and SIGTERM handlers (once).
void CatchInterrupts();
// True once SIGINT or SIGTERM arrived.
bool Interrupted();

}  // namespace host
