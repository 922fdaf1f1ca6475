// Ctrl-C and SIGTERM during a conversion: the handlers only note the request; the engine's
// abortCheck answers it, so the running plug-in stops at its next row and cleans up.
#pragma once

namespace host {

// Installs the SIGINT and SIGTERM handlers (once).
void CatchInterrupts();
// True once SIGINT or SIGTERM arrived.
bool Interrupted();
// Copies `from` (a pipe, terminal or file) to `to` until its end; false on an error or once an
// interrupt arrived. The signals are taken only while waiting for input, so one that arrives
// at any moment ends the copy instead of being missed before a read that would block.
bool CopyUntilInterrupted(int from, int to);

}  // namespace host
