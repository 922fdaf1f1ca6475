// The font database: its version setting, in a file that names itself a font database.
#pragma once

#include <string>

#include "versioner/VersionFactory.h"

namespace zfv {

class FontDatabaseVersioner : public Versioner<FontDatabaseVersioner> {
public:
    bool VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) override;
};

}  // namespace zfv
