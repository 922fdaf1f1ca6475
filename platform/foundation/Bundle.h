// Bundles: a program's folder "Name.app/Contents/{MacOS,Resources,Frameworks}".
//
// Programs find their resources from the running executable, never from the working folder.
// An executable that does not live in "Contents/MacOS" of a ".app" folder (a test binary, say)
// is its own bundle: its folder holds the resources.
#pragma once

#include <optional>
#include <string>

namespace platform {

class Bundle {
public:
    // The bundle of the running executable (resolved once through /proc/self/exe).
    static const Bundle& Main();

    // The bundle that holds the executable at `executablePath`.
    static Bundle ForExecutable(const std::string& executablePath);

    const std::string& bundlePath() const { return bundlePath_; }
    const std::string& executablePath() const { return executablePath_; }
    std::string resourcePath() const;
    std::string frameworksPath() const;

    // "<resources>/<name>.<type>" when that file exists; none otherwise.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;

private:
    Bundle(std::string bundlePath, std::string executablePath, bool isAppBundle);

    std::string bundlePath_;
    std::string executablePath_;
    bool isAppBundle_;
};

}  // namespace platform
