// The versioners built into the library. The order of the list is the order in which they are
// tried, and so decides which one claims a file that more than one would recognise.
//
// The registry asks for this list when it is first used, rather than each versioner registering
// itself from a static initialiser: a program that links the static library then gets the
// versioners without any link option, and no initialisation order across units matters.

#include "versioner/CMapVersioner.h"
#include "versioner/ColorProfileVersioner.h"
#include "versioner/FontDatabaseVersioner.h"
#include "versioner/ICUVersioner.h"
#include "versioner/JSXVersioner.h"
#include "versioner/OTFFontVersioner.h"
#include "versioner/PFBFontVersioner.h"
#include "versioner/UnicodeMapVersioner.h"
#include "versioner/VersionFactory.h"

namespace zfv {

std::vector<VersionerFunc> BuiltInVersioners() {
    return {
        &CMapVersioner::CreateVersioner,         &ColorProfileVersioner::CreateVersioner,
        &OTFFontVersioner::CreateVersioner,      &PFBFontVersioner::CreateVersioner,
        &UnicodeMapVersioner::CreateVersioner,   &ICUVersioner::CreateVersioner,
        &FontDatabaseVersioner::CreateVersioner, &JSXVersioner::CreateVersioner,
    };
}

}  // namespace zfv
