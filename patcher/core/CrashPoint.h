// A test hook for the interrupted-update tests: with ZELVAN_CRASH_AT=<point>:<n>[:<signal>] in
// the environment, the process sends itself the signal (SIGKILL, like a crash or a power cut,
// unless INT, TERM or HUP is named) the n-th time it passes <point>. STOP pauses it there
// instead, until a test that changed the machine meanwhile sends SIGCONT. Points: "entry" (a
// manifest entry of the forward walk has been performed), "copy" (another MiB of a new file
// has been written, copied or patched), "patch" (a patched file is about to take the old one's place), "attributes" (a
// file entry is about to touch the file and set its owner and mode), "cleanup" (a folder a removal emptied is held and
// about to be removed). Without the variable it costs one comparison.
#pragma once

#include <string_view>

void CrashPointReached(std::string_view point);
