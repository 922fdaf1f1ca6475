// The object core behind the plain interface: the versioner base class, the registry of
// versioner constructors and the version arithmetic.
//
// The registry starts with the library's own versioners (VersionerRegistration.cpp) when it is
// first used; more may be appended. Versioners are tried in registry order; the first that
// recognises a file alone decides its version and kind. Lookups take no locks: the registry is
// filled under the guard of its function-local static, and appending is for set-up before use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "versioner/Assert.h"
#include "versioner/ZelvanFileVersioner.h"

namespace zfv {

// Recognises one kind of file. Holds no data; lives for a single VersionFile call.
class VersionerABC {
public:
    // True, with version and type written, when the file at `platformPath` is of this
    // versioner's kind and carries a version; false, with both untouched, otherwise.
    virtual bool VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) = 0;
    virtual ~VersionerABC() = default;
};

using VersionerPtr = std::unique_ptr<VersionerABC>;
using VersionerFunc = VersionerPtr (*)();

// Base of each concrete versioner `T`: gives it a constructor function for the registry.
template <typename T>
class Versioner : public VersionerABC {
public:
    static VersionerPtr CreateVersioner() { return std::make_unique<T>(); }

    // Writes `value` into part `part` (0 to 3) of `version`.
    template <typename Value>
    static bool SetVersionPart(int part, Value value, ZFV_FileVersion& version) {
        if (part < 0 || part > 3) ZFV_ASSERT(!"Invalid part specified for SetVersionPart.  Valid range (0,3)");
        version.parts[part] = static_cast<std::int32_t>(value);
        return true;
    }
};

// The library's own versioners, in the order they are tried.
std::vector<VersionerFunc> BuiltInVersioners();

class VersionFactory {
public:
    // Appends `func` to the registry, after the built-in versioners; always true.
    static bool RegisterVersionMethod(VersionerFunc func);

    // The registry in order, created with the built-in versioners on first use.
    static std::vector<VersionerFunc>& GetVersionerFuncs();

    // Tries each registered versioner in order; true when one recognised the file.
    static bool GetFileVersion(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type);
};

// Version arithmetic on valid versions.
class VersionOps {
public:
    // The four parts, part 0 first.
    static std::vector<std::int32_t> VersionToVector(const ZFV_FileVersion& version);

    // Lexicographic comparison of the parts under `order`; with std::less, whether inLhs is lower.
    template <typename Order>
    static bool CompareVersions(const ZFV_FileVersion& inLhs, const ZFV_FileVersion& inRhs, Order order) {
        ZFV_ASSERT(inLhs.IsValid());
        ZFV_ASSERT(inRhs.IsValid());
        const std::vector<std::int32_t> lhs = VersionToVector(inLhs);
        const std::vector<std::int32_t> rhs = VersionToVector(inRhs);
        return std::lexicographical_compare(lhs.begin(), lhs.end(), rhs.begin(), rhs.end(), order);
    }
};

}  // namespace zfv
