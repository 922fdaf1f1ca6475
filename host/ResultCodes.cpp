/*
 * Turns a plug-in step's result code into a message for the person converting, worded by whether
 * the file was being read or written and naming the format where that helps. Codes not listed fall
 * to a generic plug-in failure, and every message ends with the raw code in brackets, so the
 * number stays findable even when the wording is general.
 */
#include "host/ResultCodes.h"

#include "plugins/framework/HostParamBlock.h"

namespace host {

std::string ResultCodeMessage(OSErr code, const std::string& format, Step step) {
    // Only the damaged, unsupported, cancelled and I/O codes change wording between reading and
    // writing; the rest read the same either way.
    bool reading = step == Step::Reading;
    std::string text;
    switch (code) {
        case errFormatDamaged:
            text = reading ? "damaged " + format + " file: it is cut short or holds values no " + format +
                                 " file may have, so it cannot be opened"
                           : "the " + format + " plug-in found its own data damaged; nothing was written";
            break;
        case errFormatUnsupported:
            text = reading ? "a kind of " + format + " file this plug-in does not read"
                           : format + " cannot store this image with these options";
            break;
        case errFormatDeclined: text = "not a " + format + " file"; break;
        case errDialogSuiteMissing: text = "the options dialog is not available; give the options with --param"; break;
        case userCanceledErr:
            text =
                reading ? "cancelled: the file was not opened" : "cancelled in the options dialog: nothing was written";
            break;
        case memFullErr: text = "not enough memory"; break;
        case ioErr: text = reading ? "the file cannot be read" : "the file cannot be written"; break;
        case eofErr: text = "the " + format + " file ends too early: it was cut short"; break;
        case posErr: text = "damaged " + format + " file (a position outside the file)"; break;
        case fnfErr: text = "no such file: nothing is there under that name"; break;
        case dirNFErr: text = "no such folder: a folder on the way does not exist"; break;
        case permErr:
        case wrPermErr: text = "permission denied"; break;
        case paramErr: text = "the " + format + " plug-in made an invalid request"; break;
        default: text = "the " + format + " plug-in failed"; break;
    }
    // std::to_string keeps the sign, so a negative code appears in the brackets as written, with
    // its minus.
    return text + " [" + std::to_string(code) + "]";
}

}  // namespace host
