// Scripts: the four-part version after the build-information marker.
#pragma once

#include <string>

#include "versioner/VersionFactory.h"

namespace zfv {

class JSXVersioner : public Versioner<JSXVersioner> {
public:
    bool VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) override;
};

}  // namespace zfv
