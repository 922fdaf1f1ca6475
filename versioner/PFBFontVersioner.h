// Type 1 fonts (.pfb): the version entry of the font dictionary.
#pragma once

#include <string>

#include "versioner/VersionFactory.h"

namespace zfv {

class PFBFontVersioner : public Versioner<PFBFontVersioner> {
public:
    bool VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) override;
};

}  // namespace zfv
