// Hands the patcher's outcome code to the launcher in a silent run (the launcher cannot get the
// exit status of a process it started through its authorization).
#pragma once

class SilentReturnHandler {
public:
    // Replaces "/tmp/ZelvanLumo/retVal" with `code`. When "/tmp/ZelvanLumo" is not a root-owned
    // folder closed to others, nothing is written and that is logged at level 0; other failures
    // pass silently.
    static void setReturnCode(int code);
};
