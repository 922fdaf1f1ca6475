/*
 * Renders a printf-style format against a list of FormatArg values without ever handing snprintf
 * an argument of the wrong type. FormatList scans the format, copies plain text and lets
 * ReadDirective parse each '%' directive, pulling any '*' widths and precisions from the shared
 * ArgumentCursor before the value itself. FormatOne then chooses a snprintf call whose length
 * modifier matches the stored variant alternative, or falls back to ToText plus FormatText, which
 * applies width and precision by hand. Directives that cannot be satisfied are copied to the
 * output as written.
 */
#include "Format.h"

#include <cctype>
#include <cstdio>
#include <optional>

namespace platform {
namespace {

// One parsed directive; flags, width and precision stay as text so that Printf can paste them back
// into a rebuilt format.
struct Directive {
    std::string flags;
    std::string width;      // digits, or empty
    std::string precision;  // ".digits", or empty
    char conversion = 0;
};

bool IsDigits(std::string_view text) {
    if (text.size() > 6) return false;  // keeps widths sane and stoul in range
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Flags are consumed greedily, so in "%05d" the '0' lands in flags and the width is "5". Length
// letters are only skipped, because FormatOne supplies its own.
constexpr std::string_view kFlags = "-+ #0'";
constexpr std::string_view kLengths = "hlqLjzt";

// The text for a value under a conversion it cannot be printed with, such as a number under "%@".
// Doubles use %g, so 2.5 prints "2.5".
std::string ToText(const FormatArg::Value& v) {
    struct Visitor {
        std::string operator()(FormatArg::Null) const { return "(null)"; }
        std::string operator()(long long n) const { return std::to_string(n); }
        std::string operator()(unsigned long long n) const { return std::to_string(n); }
        std::string operator()(double d) const {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", d);
            return buf;
        }
        std::string operator()(std::string_view s) const { return std::string(s); }
        std::string operator()(const void* p) const {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", p);
            return buf;
        }
    };
    return std::visit(Visitor{}, v);
}

// Rebuilds the directive with the given length modifier, measures the output with a null buffer,
// then prints into a string one byte longer for the terminator and trims that byte off. For
// example, width "5", length "ll", 'd' and 42 give "%5lld" and "   42". A zero or negative count
// yields an empty string.
template <typename T>
std::string Printf(const Directive& directive, const char* length, char conversion, T value) {
    std::string fmt(1, '%');
    fmt.append(directive.flags)
        .append(directive.width)
        .append(directive.precision)
        .append(length)
        .push_back(conversion);
    const int n = std::snprintf(nullptr, 0, fmt.c_str(), value);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Strings keep their width and precision: "%-10@" pads, "%.3s" truncates.
std::string FormatText(const Directive& directive, std::string text) {
    // A bare "." means precision 0 and truncates to nothing; "%.3s" on "abcdef" keeps "abc".
    if (!directive.precision.empty()) {
        const std::string digits = directive.precision.substr(1);
        const size_t max = digits.empty() ? 0 : std::stoul(digits);
        if (text.size() > max) text.resize(max);
    }
    // Pads with spaces only, on the right when '-' is among the flags: "%-5@" on "ab" gives "ab
    // ". Other flags such as '0' have no effect here.
    if (!directive.width.empty()) {
        const size_t width = std::stoul(directive.width);
        if (text.size() < width) {
            const bool leftAligned = directive.flags.find('-') != std::string::npos;
            text.insert(leftAligned ? text.size() : 0, width - text.size(), ' ');
        }
    }
    return text;
}

std::string FormatOne(const Directive& directive, const FormatArg::Value& v) {
    const char c = directive.conversion;
    const auto* asSigned = std::get_if<long long>(&v);
    const auto* asUnsigned = std::get_if<unsigned long long>(&v);
    const auto* asDouble = std::get_if<double>(&v);
    const bool isNumber = asSigned || asUnsigned;
    // Both integer alternatives are folded into s and u, so each conversion can take whichever
    // sign it needs; -1 under 'x' goes through u and prints ffffffffffffffff.
    const long long s = asSigned ? *asSigned : asUnsigned ? static_cast<long long>(*asUnsigned) : 0;
    const unsigned long long u = asUnsigned ? *asUnsigned : static_cast<unsigned long long>(s);

    switch (c) {
        case 'd':
        case 'i':
            if (isNumber) return Printf(directive, "ll", c, s);
            // A double under 'd' or 'i' is truncated toward zero, so 3.9 prints 3.
            if (asDouble) return Printf(directive, "ll", c, static_cast<long long>(*asDouble));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (isNumber) return Printf(directive, "ll", c, u);
            break;
        case 'c':
            // 'c' takes a plain int, so no length modifier is added.
            if (isNumber) return Printf(directive, "", c, static_cast<int>(s));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // Floating conversions take no length letter; integer values are converted to double
            // first.
            if (asDouble) return Printf(directive, "", c, *asDouble);
            if (asSigned) return Printf(directive, "", c, static_cast<double>(s));
            if (asUnsigned) return Printf(directive, "", c, static_cast<double>(u));
            break;
        case 'p':
            if (const auto* p = std::get_if<const void*>(&v)) return Printf(directive, "", c, *p);
            break;
        default: break;
    }
    // Every other pairing, including 's', '@' and any conversion whose argument kind does not
    // match, prints the value as text with width and precision applied.
    return FormatText(directive, ToText(v));
}

// Arguments taken in order by the directives and their '*' widths and precisions.
class ArgumentCursor {
public:
    explicit ArgumentCursor(std::span<const FormatArg> args) : args_(args) {}
    // Callers check more() before take(), which indexes the span directly.
    bool more() const { return next_ < args_.size(); }
    const FormatArg& take() { return args_[next_++]; }

private:
    std::span<const FormatArg> args_;
    std::size_t next_ = 0;
};

// The digits at `i`, or for a '*' the next argument's value; `missing` is set when a '*'
// finds no argument left.
std::string ReadNumber(std::string_view format, std::size_t& i, ArgumentCursor& args, bool& missing) {
    // A '*' value is taken as text: 12 gives "12", -3 gives "-3" and a string gives itself.
    // FormatList later drops any value that is not plain digits.
    if (i < format.size() && format[i] == '*') {
        ++i;
        if (args.more()) return ToText(args.take().value());
        missing = true;
        return {};
    }
    std::string digits;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) digits += format[i++];
    return digits;
}

// The directive whose '%' stands just before `i`; none when the format ends inside it.
std::optional<Directive> ReadDirective(std::string_view format, std::size_t& i, ArgumentCursor& args, bool& missing) {
    Directive directive;
    while (i < format.size() && kFlags.find(format[i]) != std::string_view::npos) directive.flags += format[i++];
    directive.width = ReadNumber(format, i, args, missing);
    if (i < format.size() && format[i] == '.') {
        ++i;
        directive.precision = "." + ReadNumber(format, i, args, missing);
    }
    while (i < format.size() && kLengths.find(format[i]) != std::string_view::npos) ++i;
    // Running out of format here means a trailing directive is incomplete, as in "50%"; the caller
    // copies it through unchanged.
    if (i >= format.size()) return std::nullopt;
    directive.conversion = format[i++];
    return directive;
}

}  // namespace

std::string FormatList(std::string_view format, std::span<const FormatArg> args) {
    constexpr std::string_view kConversions = "@sdiuxXocfFeEgGaAp";
    std::string out;
    // The reservation is a guess of the format length plus about 16 characters per argument.
    out.reserve(format.size() + 16 * args.size());
    ArgumentCursor cursor(args);
    std::size_t i = 0;
    while (i < format.size()) {
        const std::size_t start = format.find('%', i);
        // When no '%' remains, start is npos and substr clamps the length, so the rest of the
        // format is copied.
        out.append(format.substr(i, start - i));
        if (start == std::string_view::npos) break;
        i = start + 1;
        // "%%" prints one percent sign and consumes no argument.
        if (i < format.size() && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        bool missing = false;
        std::optional<Directive> directive = ReadDirective(format, i, cursor, missing);
        if (!directive) {
            out.append(format.substr(start));
            break;
        }
        // Directives without an argument, or of a kind we do not know, stay as written.
        if (missing || !cursor.more() || kConversions.find(directive->conversion) == std::string_view::npos) {
            out.append(format.substr(start, i - start));
            continue;
        }
        // A negative or non-numeric '*' value is not worth honouring.
        if (!IsDigits(directive->width)) directive->width.clear();
        // Precision is checked on its digits after the dot; a plain "." is kept and means zero.
        if (directive->precision.size() > 1 && !IsDigits(directive->precision.substr(1))) directive->precision.clear();
        // The value is the argument that follows any taken by '*' for this directive.
        out += FormatOne(*directive, cursor.take().value());
    }
    return out;
}

}  // namespace platform
