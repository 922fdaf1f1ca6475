// Portable questions about files and small changes to them. Every function answers true on
// success and false on failure; none throws for a file-system error and none logs.
#pragma once

#include <string>
#include <vector>

#include "patcher/system/FileSystemPath.h"

namespace FileSystemUtils {

inline constexpr int kPathValid = 0;
inline constexpr int kPathTooLong = 2;  // over 1024 bytes, or a component of 256 bytes or more
inline constexpr int kPathNotFull = 3;  // empty, or not starting with "/"

int ValidateUTF8FullPathString(const std::string& path);
int ValidateNativeFullPathString(const std::string& path);

// True when anything is at `path`, a dangling link included.
bool Exists(const FileSystemPath& path);

// False when nothing is at `path`; else isDir tells whether it is a directory (not a link to one).
bool IsDirectory(const FileSystemPath& path, bool& isDir);

// Removes a file, a link or an empty directory.
bool DeleteFile(const FileSystemPath& path);

// Removes `path` and, when it is a directory, everything in it. Links are removed, never
// followed, and every level is opened relative to the one above, so a link swapped in while
// the removal runs cannot lead it elsewhere. Links outside are untouched.
bool DeleteTree(const FileSystemPath& path);

// The whole content of the file (links followed); an empty file gives an empty buffer.
bool LoadFileContents(const FileSystemPath& path, std::vector<char>& bytes);

bool SetWorkingDirectory(const FileSystemPath& path);

// A name "<folder>/.tempXXXXXX" that does not exist yet; nothing is created.
bool TempFilenameInDirectory(const FileSystemPath& folder, FileSystemPath& path);

}  // namespace FileSystemUtils
