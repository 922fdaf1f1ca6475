// ICC colour profiles (.icm, .csf, .icc, .pf): the creation date and time of the profile header.
#pragma once

#include <string>

#include "versioner/VersionFactory.h"

namespace zfv {

class ColorProfileVersioner : public Versioner<ColorProfileVersioner> {
public:
    bool VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) override;
};

}  // namespace zfv
