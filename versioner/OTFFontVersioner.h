// OpenType fonts (.otf): a version string followed by ";ZLVN;" among the font's first bytes.
#pragma once

#include <string>

#include "versioner/VersionFactory.h"

namespace zfv {

class OTFFontVersioner : public Versioner<OTFFontVersioner> {
public:
    bool VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) override;
};

}  // namespace zfv
