/*
 * Turns the operation names of manifest entries into enum values by comparing them letter by
 * letter without regard to case. Any name that matches none of them becomes Other.
 */
#include "patcher/manifest/FileOperationInfo.h"

#include <algorithm>
#include <cctype>
#include <utility>

// True only when both strings have the same length and each byte pair lowers to the same letter.
// Bytes pass through unsigned char, so std::tolower never sees a negative value.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

FileOperation ParseFileOperation(std::string_view name) {
    static constexpr std::pair<std::string_view, FileOperation> kNames[] = {
        {"ADD", FileOperation::Add},
        {"REMOVE", FileOperation::Remove},
        {"REMOVELINK", FileOperation::RemoveLink},
        {"OVERWRITE", FileOperation::Overwrite},
        {"BLINDOVERWRITE", FileOperation::BlindOverwrite},
        {"PATCH", FileOperation::Patch},
        {"RENAME", FileOperation::Rename},
        {"CHANGEPERM", FileOperation::ChangePerm},
        {"CREATELINK", FileOperation::CreateLink},
        {"TOUCH", FileOperation::Touch},
        {"IGNORE", FileOperation::Ignore},
    };
    // A linear scan of the eleven names. "remove" matches REMOVE but never REMOVELINK, because the
    // lengths must agree.
    for (const auto& [text, operation] : kNames) {
        if (EqualsIgnoringCase(name, text)) return operation;
    }
    return FileOperation::Other;
}

DirectoryOperation ParseDirectoryOperation(std::string_view name) {
    if (EqualsIgnoringCase(name, "ADD")) return DirectoryOperation::Add;
    if (EqualsIgnoringCase(name, "REMOVE")) return DirectoryOperation::Remove;
    return DirectoryOperation::Other;
}
