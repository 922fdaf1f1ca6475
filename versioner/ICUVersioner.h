// ICU data files (converter or common data): the format and data versions of the data header.
#pragma once

#include <string>

#include "versioner/VersionFactory.h"

namespace zfv {

class ICUVersioner : public Versioner<ICUVersioner> {
public:
    bool VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) override;
};

}  // namespace zfv
