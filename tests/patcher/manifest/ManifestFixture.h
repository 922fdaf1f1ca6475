// Small helpers for the manifest-engine tests: a private temporary folder, files with a given
// content and mode, digests, and a fingerprint of a whole tree.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>

namespace manifest_test {

// A fresh folder under /tmp, removed with everything in it at the end of the scope. Its name
// has no dot, so no folder above a test tree looks like a bundle.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Writes `content` to `path` (creating its folders) with `mode`.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
std::string Md5Of(const std::string& content);

// One line per entry below `root`, by relative path: type, mode, owner, group, and the link
// target or the content's digest. Two trees are equal exactly when their fingerprints are.
std::map<std::string, std::string> TreeFingerprint(const std::string& root);

}  // namespace manifest_test
