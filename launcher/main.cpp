// Velmar: the application the user opens to start an update.
#include <cstdio>
#include <cstring>

#include "launcher/UpdateEngine.h"

namespace {

constexpr const char* kUsage =
    "usage: Velmar [-Silent [-Check]] [-logLevel=error|warning|info|debug|0-3]\n"
    "\n"
    "Asks for the administrator right and starts the patcher in this bundle to update the\n"
    "installed application. With -Silent nothing is asked of the user (but the right) and the\n"
    "exit status is the patcher's outcome code (see the patcher's --help); 1 when the right was\n"
    "not granted, the patcher could not start, or it left no outcome. With -Silent -Check the\n"
    "patcher changes nothing and ends with the outcome the update would have.\n";

}  // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    UpdateEngine engine;
    return engine.update(argc, argv);
}
