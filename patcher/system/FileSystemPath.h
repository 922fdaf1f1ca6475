// An absolute path in UTF-8 (also the native form here) that is always valid: it starts with
// "/", is at most 1024 bytes long, has no component of more than 255 bytes and no trailing "/"
// (except "/" itself). Operations that cannot produce such a path throw std::runtime_error with
// a fixed message.
#pragma once

#include <string>

class FileSystemPath {
public:
    // The current working directory; throws "Unable to get current working directory.".
    FileSystemPath();
    // Throws "Invalid path passed to FileSystemPath constructor." for an invalid string.
    explicit FileSystemPath(const std::string& path);

    // A string starting with "/" as it is; anything else relative to the working directory.
    static FileSystemPath PathFromUTF8(const std::string& path);
    static FileSystemPath PathFromNative(const std::string& path);

    const std::string& AsUTF8String() const { return path_; }
    const std::string& AsNative() const { return path_; }

    // The last component ("/" for the root); throws "Unable to get path base name." for a path
    // that holds no full path (one moved from).
    std::string NameAsUTF8String() const;
    std::string NameAsNative() const;

    // The containing folder ("/" for the root and its children); throws "Unable to get path
    // parent." when there is none to give.
    FileSystemPath Parent() const;

    // Appends `segment` with exactly one "/" between; throws like the constructor when the
    // result is not a valid path.
    void AppendUTF8Segment(const std::string& segment);
    void AppendNativeSegment(const std::string& segment);

    bool operator==(const FileSystemPath&) const = default;

private:
    std::string path_;
};
