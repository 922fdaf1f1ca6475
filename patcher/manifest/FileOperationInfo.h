// The strings of one manifest entry, as the walker hands them to the operations and the
// rollback journal.
#pragma once

#include <string>
#include <string_view>

// An optional field the manifest does not give. It is never a real checksum, path, user,
// group or mode, and is compared ignoring case.
inline constexpr std::string_view kAbsentValue = "x1y2z3";

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
inline bool IsAbsentValue(std::string_view value) { return EqualsIgnoringCase(value, kAbsentValue); }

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
};

struct DirectoryOperationInfo {
    std::string operation;
    std::string directoryBase;
};
