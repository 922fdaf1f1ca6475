// SIGINT, SIGTERM and SIGHUP turned into a request that the program answers when it is ready,
// instead of ending the process wherever it happens to be. The handler only notes the signal;
// the program asks between steps whether one arrived and decides what to do (ask the user,
// stop and undo, or ignore it while undoing).
#pragma once

namespace platform::interrupts {

// Installs the handlers (system calls interrupted by a signal are restarted).
void Install();
// The last signal that arrived and has not been taken; 0 when none.
int Pending();
// Pending(), and clears it.
int Take();
// Forgets any signal that arrived (tests, and a process that starts over).
void Reset();

}  // namespace platform::interrupts
