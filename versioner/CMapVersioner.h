// PostScript CMap resources: the CMapVersion definition, in a file that also says "begincmap".
#pragma once

#include <string>

#include "versioner/VersionFactory.h"

namespace zfv {

class CMapVersioner : public Versioner<CMapVersioner> {
public:
    bool VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) override;
};

}  // namespace zfv
