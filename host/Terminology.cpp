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

std::string Join(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

}  // namespace

std::vector<TermKey> ParseTerminology(const std::string& text) {
    std::vector<TermKey> terms;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string word, code, meaning;
        in >> word >> code;
        if (word == "key") {
            std::string type;
            in >> type;
            std::getline(in >> std::ws, meaning);
            TermKey key{code, ValueKind::Enumeration, Meaning(meaning), {}};
            key.kind = type == "boolean"   ? ValueKind::Boolean
                       : type == "integer" ? ValueKind::Integer
                                           : ValueKind::Enumeration;
            terms.push_back(key);
        } else if (word == "value" && !terms.empty()) {
            std::getline(in >> std::ws, meaning);
            terms.back().values.push_back({code, Meaning(meaning)});
        }
    }
    return terms;
}

std::vector<TermKey> ReadTerminology(const std::string& libraryPath) {
    std::filesystem::path path(libraryPath);
    path.replace_extension(".rsrc");
    std::ifstream in(path);
    if (!in) return {};
    std::stringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    SInt16 saved = CurResFile();
    SInt16 file = OpenResourceText(text.data(), text.size());
    std::vector<TermKey> terms;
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
        for (const auto& t : terms) keys.push_back(t.key);
        return "unknown key " + key + "; valid keys: " + Join(keys);
    }
    std::vector<std::string> codes;
    for (const auto& v : term->values) codes.push_back(v.code);
    if (entry.kind != term->kind)
        return key + " takes " + std::string(KindName(term->kind)) + (codes.empty() ? "" : ": " + Join(codes));
    if (codes.empty() || entry.kind == ValueKind::Boolean) return std::nullopt;
    std::string value =
        entry.kind == ValueKind::Integer ? std::to_string(entry.value) : Trimmed(FourCCText(DescType(entry.value)));
    if (std::find(codes.begin(), codes.end(), value) != codes.end()) return std::nullopt;
    return "unknown value " + value + " for " + key + "; valid values: " + Join(codes);
}

}  // namespace host
