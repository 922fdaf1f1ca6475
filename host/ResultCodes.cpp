#include "host/ResultCodes.h"

#include "plugins/framework/HostParamBlock.h"

namespace host {

std::string ResultCodeMessage(OSErr code, const std::string& format, Step step) {
    bool reading = step == Step::Reading;
    std::string text;
    switch (code) {
        case errFormatDamaged: text = "damaged " + format + " file"; break;
        case errFormatUnsupported:
            text = reading ? "a kind of " + format + " file this plug-in does not read"
                           : format + " cannot store this image with these options";
            break;
        case errFormatDeclined: text = "not a " + format + " file"; break;
        case errDialogSuiteMissing: text = "the options dialog is not available; give the options with --param"; break;
        case userCanceledErr: text = "cancelled"; break;
        case memFullErr: text = "not enough memory"; break;
        case ioErr: text = reading ? "the file cannot be read" : "the file cannot be written"; break;
        case eofErr: text = "the " + format + " file ends too early"; break;
        case posErr: text = "damaged " + format + " file (a position outside the file)"; break;
        case fnfErr: text = "no such file"; break;
        case dirNFErr: text = "no such folder"; break;
        case permErr:
        case wrPermErr: text = "permission denied"; break;
        case paramErr: text = "the " + format + " plug-in made an invalid request"; break;
        default: text = "the " + format + " plug-in failed"; break;
    }
    return text + " [" + std::to_string(code) + "]";
}

}  // namespace host
