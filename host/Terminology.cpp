/*
 * Reads a plug-in's terminology and uses it to check and translate command-line parameters.
 * ReadTerminology loads the .rsrc text beside the library through the resource calls and hands the
 * Term resource's text to ParseTerminology, which builds keys with their values and lowercase
 * readable names. ResolveParam maps KEY=VALUE by code or name to a descriptor entry, choosing the
 * parse by the key's kind, then runs CheckParam, which names the valid keys or values when the
 * entry is not one it knows.
 */
#include "host/Terminology.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/carbon/MacMemory.h"
#include "platform/carbon/Resources.h"

namespace host {

namespace {

constexpr ResType kTerminologyType = FourCC("Term");
constexpr SInt16 kTerminologyId = 16100;

std::string Trimmed(const std::string& text) {
    auto first = text.find_first_not_of(' ');
    auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// A meaning without the quotes around it.
std::string Meaning(const std::string& text) {
    std::string trimmed = Trimmed(text);
    if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"')
        return trimmed.substr(1, trimmed.size() - 2);
    return trimmed;
}

const char* KindName(ValueKind kind) {
    switch (kind) {
        case ValueKind::Boolean: return "true or false";
        case ValueKind::Integer: return "a number";
        default: return "a code";
    }
}

std::string Lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// "BtDp (depth)": a code with its readable name, for messages.
template <typename Term>
std::string Named(const std::string& code, const Term& term) {
    return term.name.empty() ? code : code + " (" + term.name + ")";
}

std::string Join(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

}  // namespace

std::vector<TermKey> ParseTerminology(const std::string& text) {
    std::vector<TermKey> terms;
    std::istringstream lines(text);
    std::string* lastName = nullptr;  // what a name line names: the key or value just read
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string word, code, meaning;
        in >> word >> code;
        if (word == "name") {
            // A name line with no word, or with no key or value line just above it, is ignored;
            // names are stored in lower case so lookups can compare with lowercased input.
            if (lastName && !code.empty()) *lastName = Lowercase(code);
            lastName = nullptr;
            continue;
        }
        // Cleared before any push_back below, so the pointer never outlives a reallocation of
        // terms; it is set again only after the new element exists.
        lastName = nullptr;
        if (word == "key") {
            std::string type;
            in >> type;
            std::getline(in >> std::ws, meaning);
            TermKey key{code, ValueKind::Enumeration, Meaning(meaning), {}, {}};
            // Any TYPE other than boolean or integer, including a missing one, makes an
            // enumeration.
            key.kind = type == "boolean"   ? ValueKind::Boolean
                       : type == "integer" ? ValueKind::Integer
                                           : ValueKind::Enumeration;
            terms.push_back(key);
            lastName = &terms.back().name;
        } else if (word == "value" && !terms.empty()) {
            // A value line before any key line never gets here, by the condition above, and is
            // dropped.
            std::getline(in >> std::ws, meaning);
            terms.back().values.push_back({code, Meaning(meaning), {}});
            lastName = &terms.back().values.back().name;
        }
    }
    return terms;
}

std::vector<TermKey> ReadTerminology(const std::string& libraryPath) {
    std::filesystem::path path(libraryPath);
    // /x/bmp.so becomes /x/bmp.rsrc; a missing file gives no terminology.
    path.replace_extension(".rsrc");
    std::ifstream in(path);
    if (!in) return {};
    std::stringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    // The current resource file is saved and restored afterwards, so callers find it unchanged
    // whether or not the text opened.
    SInt16 saved = CurResFile();
    SInt16 file = OpenResourceText(text.data(), text.size());
    std::vector<TermKey> terms;
    // A negative file number means the text could not be opened as resources; the terminology is
    // then empty.
    if (file >= 0) {
        if (Handle resource = Get1Resource(kTerminologyType, kTerminologyId)) {
            terms = ParseTerminology(std::string(*resource, std::size_t(GetHandleSize(resource))));
            ReleaseResource(resource);
        }
        CloseResFile(file);
    }
    UseResFile(saved);
    return terms;
}

std::optional<std::string> CheckParam(const std::vector<TermKey>& terms, const DescriptorEntry& entry) {
    std::string key = Trimmed(FourCCText(entry.key));
    auto term = std::find_if(terms.begin(), terms.end(), [&](const TermKey& t) { return t.key == key; });
    if (term == terms.end()) {
        std::vector<std::string> keys;
        for (const auto& t : terms) keys.push_back(Named(t.key, t));
        return "unknown key " + key + "; valid keys: " + Join(keys);
    }
    std::vector<std::string> codes;
    for (const auto& v : term->values) codes.push_back(Named(v.code, v));
    // A kind mismatch, such as a number for an enumeration key, is reported with the key's listed
    // codes.
    if (entry.kind != term->kind)
        return key + " takes " + std::string(KindName(term->kind)) + (codes.empty() ? "" : ": " + Join(codes));
    // Booleans and keys with no listed values accept anything of the right kind.
    if (codes.empty() || entry.kind == ValueKind::Boolean) return std::nullopt;
    std::string value =
        entry.kind == ValueKind::Integer ? std::to_string(entry.value) : Trimmed(FourCCText(DescType(entry.value)));
    for (const auto& v : term->values)
        if (v.code == value) return std::nullopt;
    return "unknown value " + value + " for " + key + "; valid values: " + Join(codes);
}

std::optional<DescriptorEntry> ResolveParam(const std::vector<TermKey>& terms, const std::string& text,
                                            std::string* error) {
    auto equals = text.find('=');
    // With no terminology, or no equals sign, ParseParam handles the text, including the error for
    // a missing equals sign.
    if (terms.empty() || equals == std::string::npos) return ParseParam(text, error);
    std::string key = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    auto term = std::find_if(terms.begin(), terms.end(), [&](const TermKey& t) {
        // Names are stored in lower case, so Depth matches a key named depth; codes must match
        // exactly.
        return t.key == key || (!t.name.empty() && t.name == Lowercase(key));
    });
    // An unknown key is read as it stands, and CheckParam names the valid ones; one too long
    // for a code is named here, with them.
    if (term == terms.end() && (key.empty() || key.size() > 4)) {
        std::vector<std::string> keys;
        for (const auto& t : terms) keys.push_back(Named(t.key, t));
        *error = "unknown key " + key + "; valid keys: " + Join(keys);
        return std::nullopt;
    }
    if (term != terms.end()) {
        for (const auto& v : term->values)
            if (!v.name.empty() && v.name == Lowercase(value) && v.code != value) value = v.code;
        key = term->key;
    }
    std::optional<DescriptorEntry> entry;
    if (term != terms.end() && term->kind == ValueKind::Enumeration) {
        // A code, even one of digits only ("1565").
        auto code = ParseFourCC(value);
        // Both the value and the resolved key must fit a code of one to four characters, else the
        // parameter is refused naming the key's code.
        auto keyCode = ParseFourCC(key);
        if (!code || !keyCode) {
            *error = "parameter \"" + text + "\": " + term->key + " takes a code of one to four characters";
            return std::nullopt;
        }
        entry = DescriptorEntry{*keyCode, *keyCode, ValueKind::Enumeration, SInt32(*code)};
    } else {
        // Non-enumeration keys, and keys the terminology lacks, go through ParseParam with the
        // resolved key, so a word like yes for an integer key becomes a code and CheckParam
        // reports the kind mismatch.
        entry = ParseParam(key + "=" + value, error);
        if (!entry) return std::nullopt;
    }
    // Every resolved entry is checked here, which is where an unknown key of up to four characters
    // is reported.
    if (auto problem = CheckParam(terms, *entry)) {
        *error = *problem;
        return std::nullopt;
    }
    return entry;
}

}  // namespace host
