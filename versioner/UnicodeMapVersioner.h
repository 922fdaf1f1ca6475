// Unicode mapping tables: their "##Zelvan File Version:" comment.
#pragma once

#include <string>

#include "versioner/VersionFactory.h"

namespace zfv {

class UnicodeMapVersioner : public Versioner<UnicodeMapVersioner> {
public:
    bool VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) override;
};

}  // namespace zfv
