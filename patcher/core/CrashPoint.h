// A test hook for the interrupted-update tests: with ZELVAN_CRASH_AT=<point>:<n> in the
// environment, the process kills itself (SIGKILL, like a crash or a power cut) the n-th time it
// passes <point>. Points: "entry" (a manifest entry of the forward walk has been performed),
// "copy" (another MiB of a new file has been written), "patch" (a patch is about to be
// applied). Without the variable it costs one comparison.
#pragma once

#include <string_view>

void CrashPointReached(std::string_view point);
