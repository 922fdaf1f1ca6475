// printf-style formatting with the "%@" conversion for strings, type-checked at the call site.
//
// Arguments are captured as FormatArg values, so a mismatch between a conversion and its
// argument never reads the wrong thing off the stack: a number given to "%@" prints as a
// number, a string given to "%d" prints as the string, and a missing argument leaves the
// conversion in the output verbatim. A none (std::nullopt, null char pointer) prints "(null)".
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

class FormatArg {
public:
    struct Null {};
    using Value = std::variant<Null, long long, unsigned long long, double, std::string_view, const void*>;

    template <std::signed_integral T>
    FormatArg(T v) : value_(static_cast<long long>(v)) {}
    template <std::unsigned_integral T>
    FormatArg(T v) : value_(static_cast<unsigned long long>(v)) {}
    FormatArg(bool v) : value_(static_cast<long long>(v)) {}
    FormatArg(double v) : value_(v) {}
    FormatArg(const std::string& s) : value_(std::string_view(s)) {}
    FormatArg(std::string_view s) : value_(s) {}
    FormatArg(const char* s) : value_(s ? Value(std::string_view(s)) : Value(Null{})) {}
    FormatArg(char* s) : FormatArg(static_cast<const char*>(s)) {}
    FormatArg(const std::optional<std::string>& s) : value_(s ? Value(std::string_view(*s)) : Value(Null{})) {}
    FormatArg(std::nullopt_t) : value_(Null{}) {}
    FormatArg(const void* p) : value_(p) {}

    const Value& value() const { return value_; }

private:
    Value value_;
};

std::string FormatList(std::string_view format, std::span<const FormatArg> args);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    return FormatList(format, list);
}

}  // namespace platform
