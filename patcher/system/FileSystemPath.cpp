/*
 * Builds and edits absolute paths held as one string. Each result passes through the string
 * constructor, which validates it with FileSystemUtils::ValidateUTF8FullPathString and strips
 * trailing slashes. The default constructor, PathFromUTF8 for relative input and AppendUTF8Segment
 * all funnel into that constructor, so the class invariant is checked in one place. The Native
 * variants forward to the UTF-8 ones.
 */
#include "patcher/system/FileSystemPath.h"

#include <unistd.h>

#include <stdexcept>

#include "patcher/system/FileSystemUtils.h"

namespace {

// The buffer is one byte larger than this, for getcwd's terminator.
constexpr std::size_t kMaxWorkingDirectory = 1024;
constexpr const char* kInvalidPath = "Invalid path passed to FileSystemPath constructor.";

// Keeps at least one character: "/a//" becomes "/a", "//" becomes "/" and "/" stays "/".
std::string StripTrailingSlashes(std::string path) {
    while (path.size() >= 2 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

FileSystemPath::FileSystemPath() {
    char buffer[kMaxWorkingDirectory + 1];
    if (!getcwd(buffer, sizeof buffer)) throw std::runtime_error("Unable to get current working directory.");
    // Going through the string constructor validates the working directory, so an invalid one
    // throws the constructor's message.
    path_ = FileSystemPath(buffer).path_;
}

FileSystemPath::FileSystemPath(const std::string& path) {
    if (FileSystemUtils::ValidateUTF8FullPathString(path) != FileSystemUtils::kPathValid)
        throw std::runtime_error(kInvalidPath);
    path_ = StripTrailingSlashes(path);
}

FileSystemPath FileSystemPath::PathFromUTF8(const std::string& path) {
    // Relative input is joined to the working directory: with "/home/u" as the working directory,
    // "a/b" gives "/home/u/a/b".
    if (path.starts_with('/')) return FileSystemPath(path);
    FileSystemPath result;
    result.AppendUTF8Segment(path);
    return result;
}

FileSystemPath FileSystemPath::PathFromNative(const std::string& path) {
    return PathFromUTF8(path);
}

// Both work on a full path only. The invariant gives every constructed path one; a path emptied
// by a move has none, and gets an exception rather than an answer made up from nothing.
std::string FileSystemPath::NameAsUTF8String() const {
    if (!path_.starts_with('/')) throw std::runtime_error("Unable to get path base name.");
    if (path_ == "/") return path_;
    // For "/a/b" the last slash is at index 2, giving "b"; the root is handled above because its
    // substring would be empty.
    return path_.substr(path_.find_last_of('/') + 1);
}

std::string FileSystemPath::NameAsNative() const {
    return NameAsUTF8String();
}

FileSystemPath FileSystemPath::Parent() const {
    // For "/a" and for "/" the slash is at 0, so both get "/" as parent; npos comes only from a
    // string without a slash, that is a moved-from path.
    const std::size_t slash = path_.find_last_of('/');
    const std::string parent = slash == 0 ? std::string("/") : path_.substr(0, slash);
    if (slash == std::string::npos ||
        FileSystemUtils::ValidateUTF8FullPathString(parent) != FileSystemUtils::kPathValid)
        throw std::runtime_error("Unable to get path parent.");
    return FileSystemPath(parent);
}

void FileSystemPath::AppendUTF8Segment(const std::string& segment) {
    // Leading slashes of the segment are dropped so one separator joins the parts: "/a" plus "//b"
    // gives "/a/b", and an all-slash segment leaves the path as it was.
    const std::size_t start = segment.find_first_not_of('/');
    std::string joined = path_;
    if (!joined.ends_with('/')) joined += '/';
    if (start != std::string::npos) joined += segment.substr(start);
    // Validation runs on the joined string, so a result that is too long throws and leaves path_
    // unchanged.
    path_ = FileSystemPath(joined).path_;
}

void FileSystemPath::AppendNativeSegment(const std::string& segment) {
    AppendUTF8Segment(segment);
}
