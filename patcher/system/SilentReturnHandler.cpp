#include "patcher/system/SilentReturnHandler.h"

#include "patcher/core/LoggerUtility.h"
#include "platform/authorization/HandOffFiles.h"

void SilentReturnHandler::setReturnCode(int code) {
    if (platform::WriteReturnValue(code) == platform::HandOffStatus::Refused) {
        NSLevelledLog(0, "Return code %@ not written: \"%@\" is not a folder owned by root and closed to others", code,
                      platform::kReturnValueFolder);
    }
}
