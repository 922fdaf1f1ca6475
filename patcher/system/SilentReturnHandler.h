// Hands the patcher's outcome code to the launcher in a silent run (the launcher cannot get the
// exit status of a process it started through its authorization).
#pragma once

//
// Every run also remembers its outcome code, which becomes the patcher's exit status.
class SilentReturnHandler {
public:
    // Replaces "/tmp/ZelvanLumo/retVal" with `code` and remembers it. When "/tmp/ZelvanLumo" is
    // not a root-owned folder closed to others, nothing is written and that is logged at level 0;
    // other failures pass silently.
    static void setReturnCode(int code);
    // Removes the number an earlier run left, at the start of a silent run.
    static void clearReturnCode();
    // Remembers `code` as the outcome of a run that is not silent (nothing is written).
    static void recordOutcome(int code);
    // The outcome remembered last; 9 (not updated) when none was, so a run that ended without
    // one never passes for a success.
    static int outcome();
};
