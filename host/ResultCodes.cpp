#include "host/ResultCodes.h"

#include <map>

#include "plugins/framework/HostParamBlock.h"

namespace host {

std::string ResultCodeName(OSErr code)
{
    static const std::map<OSErr, const char*> kNames = {
        {noErr, "noErr"},
        {errFormatUnsupported, "errFormatUnsupported"},
        {errFormatDamaged, "errFormatDamaged"},
        {errFormatDeclined, "errFormatDeclined"},
        {errDialogSuiteMissing, "errDialogSuiteMissing"},
        {userCanceledErr, "userCanceledErr"},
        {memFullErr, "memFullErr"},
        {ioErr, "ioErr"},
        {eofErr, "eofErr"},
        {posErr, "posErr"},
        {fnfErr, "fnfErr"},
        {paramErr, "paramErr"},
        {rfNumErr, "rfNumErr"},
        {permErr, "permErr"},
        {wrPermErr, "wrPermErr"},
        {nilHandleErr, "nilHandleErr"},
        {memLockedErr, "memLockedErr"},
        {dirNFErr, "dirNFErr"},
        {resNotFound, "resNotFound"},
    };
    auto it = kNames.find(code);
    std::string number = std::to_string(code);
    return it == kNames.end() ? "error " + number : std::string(it->second) + " (" + number + ")";
}

}  // namespace host
