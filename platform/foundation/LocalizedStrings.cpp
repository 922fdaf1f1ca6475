/*
 * Loads key-to-text tables from strings files and answers a lookup by walking the candidate files
 * from StringsFilesFor in order, returning the first entry found. Each file is parsed once per
 * path into a process-wide cache guarded by a mutex, and the key itself is returned when no file
 * has it.
 */
#include "platform/foundation/LocalizedStrings.h"

#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"

namespace platform {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// Reads one quoted string starting at `pos` (at the opening quote); moves `pos` past it.
std::optional<std::string> QuotedString(std::string_view line, std::size_t& pos) {
    if (pos >= line.size() || line[pos] != '"') return std::nullopt;
    std::string text;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return text;
        }
        if (c == '\\' && pos + 1 < line.size()) c = line[++pos];
        text += c;
    }
    return std::nullopt;
}

void SkipSpaces(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
}

void ParseLine(std::string_view line, Table& table) {
    std::size_t pos = 0;
    SkipSpaces(line, pos);
    auto key = QuotedString(line, pos);
    SkipSpaces(line, pos);
    if (!key || pos >= line.size() || line[pos] != '=') return;
    ++pos;
    SkipSpaces(line, pos);
    auto text = QuotedString(line, pos);
    // Anything after the text, such as the ';', is ignored, and a repeated key keeps its last
    // text.
    if (text) table.insert_or_assign(*key, *text);
}

}  // namespace

std::map<std::string, std::string, std::less<>> ReadStringsFile(const std::string& path) {
    Table table;
    std::ifstream in(path);
    // A file that cannot be opened yields no lines, which gives an empty table.
    for (std::string line; std::getline(in, line);) ParseLine(line, table);
    return table;
}

std::vector<std::string> StringsFilesFor(const Bundle& bundle) {
    const std::string resources = bundle.resourcePath() + "/";
    std::vector<std::string> files;
    std::vector<std::string> languages = MessageLanguages();
    // For LANG=de_DE.UTF-8 the order is de_DE.lproj, de.lproj, en.lproj, then the file directly in
    // the resources.
    languages.emplace_back(kDevelopmentLanguage);
    for (const std::string& language : languages) {
        files.push_back(resources + language + ".lproj/" + kLocalizableStringsFile);
    }
    files.push_back(resources + kLocalizableStringsFile);
    return files;
}

std::string LocalizedString(const Bundle& bundle, const std::string& key) {
    static std::mutex mutex;
    static std::map<std::string, Table> tables;
    std::lock_guard lock(mutex);
    for (const std::string& path : StringsFilesFor(bundle)) {
        auto table = tables.find(path);
        // Missing files are cached as empty tables too, and a cached path is never read again in
        // this process. The lock is held across file reads.
        if (table == tables.end()) table = tables.emplace(path, ReadStringsFile(path)).first;
        if (auto entry = table->second.find(key); entry != table->second.end()) return entry->second;
    }
    return key;
}

std::string LocalizedString(const std::string& key) {
    return LocalizedString(Bundle::Main(), key);
}

}  // namespace platform
