/*
 * Turns Markdown or plain text into terminal lines no wider than a given width. MarkdownAsText
 * reads the input line by line and sorts each line with regexes into fence, code, blank, heading,
 * rule, list item, quote or paragraph text. It feeds a Blocks collector, which joins a paragraph's
 * lines, removes inline marks through Inline, and wraps the result with Wrapped, using a prefix
 * and a hanging indent. Code lines are emitted indented and unwrapped. Widths come from
 * DisplayWidth, which counts one per UTF-8 character.
 */
#include "platform/ui/PlainText.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>

namespace platform::ui {

namespace {

// Any byte with the high bit set, which is any part of a multi-byte UTF-8 character, counts as a
// word character, so emphasis next to non-ASCII letters is still recognised.
bool IsWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80) != 0;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// Whether the emphasis mark at `at` opens or closes a stretch (it touches a word on one side and
// not on the other), so a lone star, a snake_case name or 2 * 3 keep theirs.
bool IsEmphasisMark(const std::string& text, std::size_t at, std::size_t length) {
    // The start and the end of the text count as spaces.
    const char before = at > 0 ? text[at - 1] : ' ';
    const char after = at + length < text.size() ? text[at + length] : ' ';
    const bool opens = !IsSpace(after) && !IsWordCharacter(before);
    const bool closes = !IsSpace(before) && !IsWordCharacter(after);
    // An underscore between two word characters, as in snake_case, is never a mark.
    if (text[at] == '_' && IsWordCharacter(before) && IsWordCharacter(after)) return false;
    // A run that would both open and close, or neither, is kept. In "2 * 3" the star neither opens
    // nor closes, so it stays; in " *word" it only opens, so it is removed.
    return opens != closes;
}

// "[text](address)" at `at`: the text, the address and where the link ends.
struct Link {
    std::string text;
    std::string address;
    std::size_t end;
};

std::optional<Link> LinkAt(const std::string& text, std::size_t at) {
    const std::size_t close = text.find("](", at);
    // A link must close on the line it starts on.
    if (close == std::string::npos || text.find('\n', at) < close) return std::nullopt;
    const std::size_t end = text.find(')', close);
    if (end == std::string::npos) return std::nullopt;
    // For "[a](b)" at 0, close is 2 and end is 5, which gives text "a", address "b" and end 6.
    return Link{text.substr(at + 1, close - at - 1), text.substr(close + 2, end - close - 2), end + 1};
}

// One line of inline Markdown without its marks.
std::string Inline(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // A backslash before punctuation is dropped and the punctuation is kept as it is.
        if (c == '\\' && i + 1 < text.size() && std::ispunct(static_cast<unsigned char>(text[i + 1]))) {
            out += text[i + 1];
            i += 2;
        } else if (c == '`') {
            std::size_t ticks = 0;
            while (i + ticks < text.size() && text[i + ticks] == '`') ++ticks;
            // A code span ends at the next run with the same number of backticks, and its content
            // is copied with no inline processing. A run with no match is kept literally.
            const std::size_t end = text.find(std::string(ticks, '`'), i + ticks);
            if (end == std::string::npos) {
                out.append(ticks, '`');
                i += ticks;
            } else {
                out += text.substr(i + ticks, end - i - ticks);
                i = end + ticks;
            }
        } else if ((c == '!' && i + 1 < text.size() && text[i + 1] == '[') || c == '[') {
            const bool image = c == '!';
            // For an image, parsing starts at the '[' after the '!', and only the alt text is
            // kept.
            if (const auto link = LinkAt(text, image ? i + 1 : i)) {
                const std::string shown = Inline(link->text);
                // The address is added in brackets unless it is empty or equals the shown text, so
                // "[docs](x)" becomes "docs (x)".
                out += image || shown == link->address || link->address.empty() ? shown
                                                                                : shown + " (" + link->address + ")";
                i = link->end;
            } else {
                out += c;
                ++i;
            }
        } else if (c == '<' && text.compare(i + 1, 4, "http") == 0 && text.find('>', i) != std::string::npos) {
            const std::size_t end = text.find('>', i);
            out += text.substr(i + 1, end - i - 1);
            i = end + 1;
        } else if (c == '*' || c == '_' || c == '~') {
            std::size_t length = 1;
            while (i + length < text.size() && text[i + length] == c && length < 3) ++length;
            // Only a double tilde is tested as a mark; one or three tildes are always kept.
            if (c != '~' || length == 2) {
                if (!IsEmphasisMark(text, i, length)) out.append(length, c);
            } else {
                out.append(length, c);
            }
            i += length;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Collects the lines of a block, then writes it wrapped with its prefix (a bullet, a quote bar).
class Blocks {
public:
    explicit Blocks(std::size_t width) : width_(width) {}

    // Starting a block writes out the one before it, so each list item is wrapped on its own.
    void startParagraph(std::string prefix, std::size_t indent) {
        flush();
        prefix_ = std::move(prefix);
        indent_ = indent;
    }
    void add(const std::string& line) {
        // A paragraph's source lines are joined with single spaces, so its line breaks are not
        // kept.
        if (!text_.empty()) text_ += ' ';
        text_ += Trimmed(line);
        open_ = true;
    }
    bool open() const { return open_; }
    void flush() {
        if (!open_) return;
        // The prefix counts toward the first line's width; the lines after it begin with indent_
        // spaces.
        for (std::string& line : Wrapped(prefix_ + Inline(text_), width_, indent_)) emit(std::move(line));
        text_.clear();
        prefix_.clear();
        indent_ = 0;
        open_ = false;
    }
    void blank() {
        flush();
        // Adds at most one empty line between blocks, and none before the first.
        if (!lines_.empty() && !lines_.back().empty()) lines_.emplace_back();
    }
    void heading(const std::string& text, char underline) {
        blank();
        const std::string shown = Inline(Trimmed(text));
        for (std::string& line : Wrapped(shown, width_)) emit(std::move(line));
        // The underline is as long as the heading's text, capped at the width.
        emit(std::string(std::min(DisplayWidth(shown), width_), underline));
        blank();
    }
    void emit(std::string line) { lines_.push_back(std::move(line)); }

    std::vector<std::string> finish() {
        flush();
        while (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
        return std::move(lines_);
    }

private:
    std::size_t width_;
    std::vector<std::string> lines_;
    std::string prefix_;
    std::size_t indent_ = 0;
    std::string text_;
    bool open_ = false;
};

}  // namespace

std::size_t DisplayWidth(const std::string& text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte "é" counts
    // as one.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string> Wrapped(const std::string& text, std::size_t width, std::size_t indent) {
    // Leading spaces stay on the first line; all-space text clamps to its size and yields a single
    // line.
    const std::size_t lead = std::min(text.find_first_not_of(' '), text.size());
    std::vector<std::string> lines;
    std::string line = text.substr(0, lead);
    bool hasWord = false;
    for (std::size_t start = lead; start < text.size();) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        // Several spaces in a row give empty words, which are skipped, so spaces inside the text
        // collapse to one.
        if (word.empty()) continue;
        // A line breaks only once it holds a word, so a word wider than the width gets a line to
        // itself. At width 10, "hello" (5) + 1 + "world" (5) = 11, so "world" starts a new line.
        if (hasWord && DisplayWidth(line) + 1 + DisplayWidth(word) > width) {
            lines.push_back(std::move(line));
            line = std::string(indent, ' ');
            hasWord = false;
        }
        if (hasWord) line += ' ';
        line += word;
        hasWord = true;
    }
    // The last line is always pushed, so empty text gives one empty line.
    lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> MarkdownAsText(const std::string& markdown, std::size_t width) {
    // One to six hashes after up to three spaces. The lazy group leaves out closing hashes and
    // trailing spaces.
    static const std::regex heading(R"(^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$)");
    static const std::regex item(R"(^(\s*)([-*+]|\d{1,9}[.)])\s+(.*)$)");
    static const std::regex quote(R"(^\s*>\s?(.*)$)");
    // Three or more of the same '-', '*' or '_', optionally separated by spaces.
    static const std::regex rule(R"(^ {0,3}([-*_])(\s*\1){2,}\s*$)");
    static const std::regex fence(R"(^\s*(```|~~~))");
    Blocks blocks(width);
    bool code = false;
    std::size_t start = 0;
    // The loop runs while start <= size, so text that ends in a newline still gets its final empty
    // line looked at; the break at the bottom ends the loop.
    while (start <= markdown.size()) {
        std::size_t end = markdown.find('\n', start);
        if (end == std::string::npos) end = markdown.size();
        std::string line = markdown.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch match;
        // Fences are tested first, so a fence line inside code ends the code block.
        if (std::regex_search(line, fence)) {
            blocks.flush();
            code = !code;
        } else if (code) {
            blocks.emit("    " + line);
        } else if (Trimmed(line).empty()) {
            blocks.blank();
        } else if (std::regex_match(line, match, heading)) {
            // Only a level-one heading is underlined with '='; deeper levels use '-'.
            blocks.heading(match[2], match[1].length() == 1 ? '=' : '-');
        } else if (blocks.open() && line.find_first_not_of("=") == std::string::npos) {
            // The line under a heading written the other way.
            blocks.flush();
            // The paragraph is written as it is, with a fixed line of at most 40 '=' under it.
            blocks.emit(std::string(std::min(width, std::size_t{40}), '='));
        } else if (std::regex_match(line, rule)) {
            blocks.blank();
            blocks.emit(std::string(std::min(width, std::size_t{40}), '-'));
            blocks.blank();
        } else if (std::regex_match(line, match, item)) {
            // Each two characters of leading whitespace add one level. For "    - x" depth is 2,
            // so the prefix is six spaces plus the bullet and a space.
            const std::size_t depth = static_cast<std::size_t>(match[1].length()) / 2;
            const std::string mark = match[2].str();
            // Numbered items keep their number and delimiter; every other item gets a bullet.
            const std::string bullet = std::isdigit(static_cast<unsigned char>(mark[0])) ? mark : "\u2022";
            const std::string prefix = std::string(2 + 2 * depth, ' ') + bullet + " ";
            // The indent is the prefix's display width, because the bullet takes three bytes but
            // one column.
            blocks.startParagraph(prefix, DisplayWidth(prefix));
            blocks.add(match[3]);
        } else if (std::regex_match(line, match, quote)) {
            // A quote line after an open ordinary paragraph joins that paragraph without the bar.
            if (!blocks.open()) blocks.startParagraph("  | ", 4);
            blocks.add(match[1]);
        } else {
            if (!blocks.open()) blocks.startParagraph("", 0);
            blocks.add(line);
        }
        if (end == markdown.size()) break;
    }
    return blocks.finish();
}

std::vector<std::string> PlainAsText(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // Every blank line is kept here, unlike in Markdown, where a run of blank lines becomes
        // one.
        if (Trimmed(line).empty()) {
            lines.emplace_back();
        } else {
            // Leading spaces become the hanging indent, so the continuation lines line up under
            // the first word.
            const std::size_t indent = line.find_first_not_of(' ');
            for (std::string& piece : Wrapped(line, width, indent)) lines.push_back(std::move(piece));
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
    return lines;
}

}  // namespace platform::ui
