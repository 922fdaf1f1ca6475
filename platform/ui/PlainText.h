// Text for a terminal: lines wrapped to a width, and Markdown (release notes) read as a person
// would write it by hand: headings underlined, list items with a bullet and a hanging indent,
// emphasis, code and link marks taken out (a link keeps its address in brackets), code blocks
// indented and never wrapped.
#pragma once

#include <string>
#include <vector>

namespace platform::ui {

// The characters `text` takes on a terminal (UTF-8: one per character).
std::size_t DisplayWidth(const std::string& text);

// `text` broken at spaces into lines of at most `width` characters (a longer word has a line of
// its own); every line but the first begins with `indent` spaces.
std::vector<std::string> Wrapped(const std::string& text, std::size_t width, std::size_t indent = 0);

// Markdown as plain lines of at most `width` characters (code lines excepted).
std::vector<std::string> MarkdownAsText(const std::string& markdown, std::size_t width);

// Plain text as lines of at most `width` characters, its paragraphs and line breaks kept.
std::vector<std::string> PlainAsText(const std::string& text, std::size_t width);

}  // namespace platform::ui
