/*
 * Parses a dialog description line by line. The first line is "dialog width height "title"", and
 * each later line is one item: "kind id "title"", an optional "disabled" and optionally four
 * numbers. Blank lines and lines whose first word starts with '#' are skipped. The first bad line
 * stops parsing, and its number and text go into *error.
 */
#include <sstream>

#include "platform/carbon/DialogModel.h"

namespace {

// Maps each item keyword to its dialog item kind; any other keyword makes the line invalid.
const std::map<std::string, SInt16> kItemKinds = {
    {"button", kButtonDialogItem},   {"checkbox", kCheckBoxDialogItem}, {"radio", kRadioButtonDialogItem},
    {"text", kStaticTextDialogItem}, {"edit", kEditTextDialogItem},
};

// Reads a double-quoted title in which \" stands for a quote and \\ for a backslash.
bool ReadQuoted(std::istream& in, std::string* out) {
    char c = 0;
    // The >> read skips blanks before the opening quote. A backslash keeps whichever character
    // follows it, and a missing closing quote fails the read.
    if (!(in >> c) || c != '"') return false;
    out->clear();
    while (in.get(c)) {
        if (c == '"') return true;
        if (c == '\\' && !in.get(c)) return false;
        out->push_back(c);
    }
    return false;
}

bool InRange(long value, long low, long high) {
    return value >= low && value <= high;
}

bool ParseDialogLine(std::istringstream& in, DialogSpec* description) {
    long width = 0, height = 0;
    // Width and height must be 1 to 4000, which fits SInt16.
    if (!(in >> width >> height) || !InRange(width, 1, 4000) || !InRange(height, 1, 4000)) return false;
    description->width = SInt16(width);
    description->height = SInt16(height);
    return ReadQuoted(in, &description->title);
}

bool ParseId(const std::string& word, std::optional<SInt32>* id) {
    // "-" leaves the id unset; otherwise the whole word must be a number, so "12x" fails.
    if (word == "-") return true;
    try {
        std::size_t used = 0;
        long value = std::stol(word, &used);
        if (used != word.size()) return false;
        *id = SInt32(value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ParseItemLine(const std::string& kind, std::istringstream& in, DialogSpec* description) {
    auto known = kItemKinds.find(kind);
    std::string id;
    DialogItemSpec item{};
    if (known == kItemKinds.end() || !(in >> id) || !ParseId(id, &item.id) || !ReadQuoted(in, &item.title))
        return false;
    item.kind = known->second;
    std::string word;
    std::vector<long> numbers;
    // After the title, "disabled" may stand anywhere among the numbers.
    while (in >> word) {
        if (word == "disabled") {
            item.disabled = true;
            continue;
        }
        try {
            numbers.push_back(std::stol(word));
        } catch (const std::exception&) {
            return false;
        }
    }
    // The four numbers are x, y, width and height: "10 20 80 30" gives top 20, left 10, bottom 50,
    // right 90. With no numbers, bounds stays unset; any other count fails the line.
    if (numbers.size() == 4) {
        if (!InRange(numbers[0], 0, 4000) || !InRange(numbers[1], 0, 4000) || !InRange(numbers[2], 1, 4000) ||
            !InRange(numbers[3], 1, 4000))
            return false;
        item.bounds = Rect{SInt16(numbers[1]), SInt16(numbers[0]), SInt16(numbers[1] + numbers[3]),
                           SInt16(numbers[0] + numbers[2])};
    } else if (!numbers.empty()) {
        return false;
    }
    description->items.push_back(std::move(item));
    return true;
}

}  // namespace

std::optional<DialogSpec> ParseDialogDescription(const std::string& text, std::string* error) {
    DialogSpec description;
    bool haveDialog = false;
    std::istringstream lines(text);
    std::string line;
    // Every line is counted, including blank and comment lines, so the error names the line as it
    // stands in the text.
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream in(line);
        std::string keyword;
        if (!(in >> keyword) || keyword[0] == '#') continue;
        // A second dialog line, or an item line before the dialog line, fails.
        bool ok = keyword == "dialog" ? !haveDialog && ParseDialogLine(in, &description)
                                      : haveDialog && ParseItemLine(keyword, in, &description);
        if (!ok) {
            *error = "line " + std::to_string(number) + ": " + line;
            return std::nullopt;
        }
        haveDialog = true;
    }
    if (!haveDialog) {
        *error = "no \"dialog\" line";
        return std::nullopt;
    }
    return description;
}
