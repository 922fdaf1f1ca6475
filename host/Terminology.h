// A plug-in's scripting terminology: the parameter keys it records and replays, their types,
// values and meanings, read from the resource text installed beside the library.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/ScriptDescriptor.h"

namespace host {

struct TermValue {
    std::string code;
    std::string meaning;
};

struct TermKey {
    std::string key;
    ValueKind kind = ValueKind::Enumeration;
    std::string meaning;
    std::vector<TermValue> values;  // enumerations: the codes; integers: the accepted numbers
};

// The terminology of the plug-in library at `libraryPath` ("<name>.rsrc" beside it); empty
// when it has none.
std::vector<TermKey> ReadTerminology(const std::string& libraryPath);

// Parses the text of a terminology resource; lines it does not understand are skipped.
std::vector<TermKey> ParseTerminology(const std::string& text);

// None when the entry is one the terminology knows, else why not, naming the valid keys or
// values.
std::optional<std::string> CheckParam(const std::vector<TermKey>& terms, const DescriptorEntry& entry);

}  // namespace host
