#include "versioner/JSXVersioner.h"

#include "versioner/TextVersionMatcher.h"

namespace zfv {

bool JSXVersioner::VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) {
    // Lazy after the marker: a greedy ".+" would hand the last digit of the major version to
    // the first part, reading 10.0.0.123 as 0.0.0.123.
    static const TextVersionMatcher matcher({
        .pathTest = nullptr,
        .readSize = 1024,
        .marker = nullptr,
        .version = R"(@@@BUILDINFO@@@.+?(\d+)\.(\d+)\.(\d+)\.(\d+))",
        .type = ZFV_TypeJSX,
    });
    return VersionFromText<JSXVersioner>(matcher, platformPath, version, type);
}

}  // namespace zfv
