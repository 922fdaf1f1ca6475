/*
 * Converts scripting descriptors between three forms: 16-byte records in a memory handle, the
 * in-memory entry list, and the KEY=VALUE text of the command line. DescriptorToHandle and
 * DescriptorFromHandle are the handle side, ParseParam and FormatParam the text side. FourCCText
 * reads a code high byte first, so its characters come out in the order they are written.
 */
#include "host/ScriptDescriptor.h"

#include <cstring>

#include "platform/carbon/MacMemory.h"

namespace host {

// Declared ahead because TrimmedCode below uses it.
std::string FourCCText(DescType code);

namespace {

constexpr std::size_t kEntryBytes = 16;

bool IsDecimal(const std::string& text) {
    // An optional sign, then one to ten digits; the range check after stoll rejects ten-digit
    // values past 32 bits, e.g. 3000000000, which then reaches the code parse and, at ten
    // characters, is refused.
    std::size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (start == text.size() || text.size() - start > 10) return false;
    for (std::size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    long long value = std::stoll(text);
    return value >= INT32_MIN && value <= INT32_MAX;
}

// Codes are padded with blanks; the command line gives them without.
std::string TrimmedCode(DescType code) {
    std::string text = FourCCText(code);
    while (text.size() > 1 && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

Handle DescriptorToHandle(const Descriptor& descriptor) {
    // Entries are written in list order with no header; the handle's size alone gives the count.
    Handle handle = NewHandle(SInt32(descriptor.size() * kEntryBytes));
    if (!handle) return nullptr;
    char* out = *handle;
    for (const auto& entry : descriptor) {
        UInt32 fields[4] = {entry.key, entry.type, UInt32(entry.kind), UInt32(entry.value)};
        std::memcpy(out, fields, kEntryBytes);
        out += kEntryBytes;
    }
    return handle;
}

Descriptor DescriptorFromHandle(Handle handle) {
    Descriptor descriptor;
    if (!handle) return descriptor;
    // Integer division drops a trailing partial record.
    std::size_t count = std::size_t(GetHandleSize(handle)) / kEntryBytes;
    for (std::size_t i = 0; i < count; ++i) {
        UInt32 fields[4];
        std::memcpy(fields, *handle + i * kEntryBytes, kEntryBytes);
        // A kind beyond Enumeration is skipped rather than cast into an invalid ValueKind.
        if (fields[2] > UInt32(ValueKind::Enumeration)) continue;
        descriptor.push_back({fields[0], fields[1], ValueKind(fields[2]), SInt32(fields[3])});
    }
    return descriptor;
}

std::optional<DescType> ParseFourCC(const std::string& text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    // Starts as four blanks so a shorter text is padded: BD becomes BD followed by two blanks.
    char code[5] = "    ";
    std::memcpy(code, text.data(), text.size());
    return FourCC(code);
}

std::string FourCCText(DescType code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text.push_back(char((code >> shift) & 0xFF));
    return text;
}

std::optional<DescriptorEntry> ParseParam(const std::string& text, std::string* error) {
    auto equals = text.find('=');
    auto key = equals == std::string::npos ? std::nullopt : ParseFourCC(text.substr(0, equals));
    if (!key) {
        *error = "parameter \"" + text + "\" is not KEY=VALUE with a key of one to four characters";
        return std::nullopt;
    }
    std::string value = text.substr(equals + 1);
    // Checked before numbers and codes, so true and false are never read as four-character codes.
    if (value == "true" || value == "false")
        return DescriptorEntry{*key, typeBoolean, ValueKind::Boolean, value == "true" ? 1 : 0};
    if (IsDecimal(value)) return DescriptorEntry{*key, typeInteger, ValueKind::Integer, SInt32(std::stoll(value))};
    auto code = ParseFourCC(value);
    if (!code) {
        *error = "parameter \"" + text + "\": the value is not true, false, a number or a four-character code";
        return std::nullopt;
    }
    return DescriptorEntry{*key, *key, ValueKind::Enumeration, SInt32(*code)};
}

std::string FormatParam(const DescriptorEntry& entry) {
    std::string key = TrimmedCode(entry.key);
    switch (entry.kind) {
        case ValueKind::Boolean: return key + "=" + (entry.value ? "true" : "false");
        case ValueKind::Integer: return key + "=" + std::to_string(entry.value);
        // Enumeration values are shown as their trimmed code, the form ParseParam reads back.
        default: return key + "=" + TrimmedCode(DescType(entry.value));
    }
}

}  // namespace host
