/*
 * Keeps the run's outcome code in a process-wide atomic. A silent run also hands the code to the
 * launcher through a file written by the platform layer, and clears any earlier one.
 */
#include "patcher/system/SilentReturnHandler.h"

#include <atomic>

#include "patcher/core/LoggerUtility.h"
#include "platform/authorization/HandOffFiles.h"

namespace {

constexpr int kNotUpdated = 9;
std::atomic<int> remembered{kNotUpdated};

}  // namespace

void SilentReturnHandler::recordOutcome(int code) {
    remembered = code;
}

int SilentReturnHandler::outcome() {
    return remembered;
}

void SilentReturnHandler::setReturnCode(int code) {
    // Recorded before the write, so the exit status carries the code even when the write is
    // refused or fails.
    recordOutcome(code);
    if (platform::WriteReturnValue(code) == platform::HandOffStatus::Refused) {
        NSLevelledLog(0, "Return code %@ not written: \"%@\" is not a folder owned by root and closed to others", code,
                      platform::kReturnValueFolder);
    }
}

void SilentReturnHandler::clearReturnCode() {
    platform::RemoveReturnValue();
}
