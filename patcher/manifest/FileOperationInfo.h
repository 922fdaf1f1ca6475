// The strings of one manifest entry, as the walker hands them to the operations and the
// rollback journal.
#pragma once

#include <string>
#include <string_view>

// An optional field the manifest does not give. It is never a real checksum, path, user,
// group or mode, and is compared ignoring case.
inline constexpr std::string_view kAbsentValue = "x1y2z3";

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
inline bool IsAbsentValue(std::string_view value) {
    return EqualsIgnoringCase(value, kAbsentValue);
}

// The operation of a file entry, read once from its name (any letter case). Names the
// operations do not know are Other: the entry changes no file.
enum class FileOperation {
    Add,
    Remove,
    RemoveLink,
    Overwrite,
    BlindOverwrite,
    Patch,
    Rename,
    ChangePerm,
    CreateLink,
    Touch,
    Ignore,
    Other,
};
FileOperation ParseFileOperation(std::string_view name);

enum class DirectoryOperation { Add, Remove, Other };
DirectoryOperation ParseDirectoryOperation(std::string_view name);

struct FileOperationInfo {
    std::string operation;
    std::string objectName{kAbsentValue};
    std::string touch{kAbsentValue};
    std::string destinationPath;
    std::string beforePatch{kAbsentValue};
    std::string afterPatch{kAbsentValue};
    std::string renamePath{kAbsentValue};
    std::string userID{kAbsentValue};
    std::string groupID{kAbsentValue};
    std::string permission{kAbsentValue};
    // The format of a PATCH entry's patch as the entry names it, empty when it names none
    // (delta::ParsePatchFormat reads both).
    std::string patchFormat;
    // UserID and GroupID are numeric identifiers (a rollback journal's), not account names.
    bool numericOwner = false;
    // The folders DestinationPath and RenamePath may not leave: no link below them is followed.
    // Empty: the whole path is walked without following links.
    std::string destinationRoot;
    std::string renameRoot;
};

struct DirectoryOperationInfo {
    std::string operation;
    std::string directoryBase;
    std::string root{};  // as for FileOperationInfo
};
