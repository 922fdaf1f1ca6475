// Scripting descriptors as the host keeps them: an ordered list of (key, type, value).
//
// In a descriptor handle each entry takes 16 bytes in native order: key, type, kind, value.
// On the command line an entry reads KEY=VALUE: true/false is a boolean, a decimal number an
// integer, anything else a four-character code (padded with blanks) recorded as an
// enumeration whose type is the key.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/carbon/MacTypes.h"

namespace host {

enum class ValueKind : UInt32 { Integer = 0, Boolean = 1, Enumeration = 2 };

struct DescriptorEntry {
    DescType key = 0;
    DescType type = 0;
    ValueKind kind = ValueKind::Integer;
    SInt32 value = 0;
    bool operator==(const DescriptorEntry&) const = default;
};

using Descriptor = std::vector<DescriptorEntry>;

constexpr DescType typeInteger = FourCC("long");
constexpr DescType typeBoolean = FourCC("bool");

// A new handle holding the entries; null when memory is short.
Handle DescriptorToHandle(const Descriptor& descriptor);
Descriptor DescriptorFromHandle(Handle handle);

std::optional<DescriptorEntry> ParseParam(const std::string& text, std::string* error);
std::string FormatParam(const DescriptorEntry& entry);
std::string FourCCText(DescType code);
// A code of up to four characters, padded with blanks; none when longer or empty.
std::optional<DescType> ParseFourCC(const std::string& text);

}  // namespace host
