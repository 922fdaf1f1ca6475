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
    std::string name;  // a readable word for the code ("24" for "BD24"); empty when none
};

struct TermKey {
    std::string key;
    ValueKind kind = ValueKind::Enumeration;
    std::string meaning;
    std::vector<TermValue> values;  // enumerations: the codes; integers: the accepted numbers
    std::string name;               // a readable word for the key ("depth" for "BtDp"); empty when none
};

// The terminology of the plug-in library at `libraryPath` ("<name>.rsrc" beside it); empty
// when it has none.
std::vector<TermKey> ReadTerminology(const std::string& libraryPath);

// Parses the text of a terminology resource; lines it does not understand are skipped.
//
//   key   CODE TYPE "meaning"      TYPE: enum, boolean or integer
//   value CODE "meaning"           a value of the enumeration or integer above
//   name  WORD                     a readable name for the key or value on the line above
std::vector<TermKey> ParseTerminology(const std::string& text);

// A command-line KEY=VALUE read with the terminology: the key by its code or name, the value
// as the key's type takes it (so an all-digit code of an enumeration stays a code), by its
// code or name. Without terminology, as ParseParam reads it. None, with the reason in *error,
// when the terminology does not know the key or value.
std::optional<DescriptorEntry> ResolveParam(const std::vector<TermKey>& terms, const std::string& text,
                                            std::string* error);

// None when the entry is one the terminology knows, else why not, naming the valid keys or
// values.
std::optional<std::string> CheckParam(const std::vector<TermKey>& terms, const DescriptorEntry& entry);

}  // namespace host
