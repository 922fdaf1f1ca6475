// Velmar: the application the user opens to start an update.
#include "launcher/UpdateEngine.h"
#include "platform/foundation/CommandLine.h"

namespace {

// Usage text handed to CheckUpdaterArguments; the statuses it lists mix the launcher's own (1 and
// 2) with the patcher's outcome codes, which UpdateEngine::update relays unchanged from a silent
// run.
constexpr const char* kUsage =
    "usage: Velmar [-Silent [-Check]] [-Feed URL [-Channel NAME]] [-logLevel=error|warning|info|debug|0-3]\n"
    "       Velmar --help | --version\n"
    "\n"
    "Asks for the administrator right and starts the patcher in this bundle to update the\n"
    "installed application. With -Silent nothing is asked of the user (but the right) and the\n"
    "exit status is the patcher's outcome code (see the patcher's --help); 1 when the right was\n"
    "not granted, the patcher could not start, or it left no outcome; 2 for a usage error. With\n"
    "-Silent -Check the patcher changes nothing and ends with the outcome the update would have.\n"
    "With -Feed URL the patcher pulls the update from the vendor's signed feed at URL (its\n"
    "-Channel, stable by default) instead of applying the package in this bundle; 4 when the\n"
    "release's roll-out has not reached this machine yet.\n";

// What the launcher understands; the patcher reads the same words from what it is given.
constexpr foundation::UpdaterOption kOptions[] = {
    {"-Silent", true}, {"-logLevel=", true}, {"-Check", false}, {"-Feed", false, true}, {"-Channel", false, true},
};

}  // namespace

int main(int argc, char* argv[]) {
    // When CheckUpdaterArguments returns a status, main ends with it and no update is tried;
    // otherwise the whole argv goes on to the engine, which picks what reaches the patcher.
    if (const auto answered = foundation::CheckUpdaterArguments("Velmar", kUsage, argc, argv, kOptions)) {
        return *answered;
    }
    // Default paths: the running bundle's resources, the invoking user's token folder and the
    // fixed return-value folder.
    UpdateEngine engine;
    return engine.update(argc, argv);
}
