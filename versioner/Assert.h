// Guards against programming errors inside the versioning library: null pointers handed to the
// interface, part numbers outside 0-3, comparisons of versions with unset parts. Unlike assert(),
// the check stays in release builds, because carrying on would dereference a null pointer or
// write outside a version record. No file content can reach these checks.
#pragma once

namespace zfv {

// Prints "<file>:<line>: Assertion `<expression>' failed." to the standard error stream and aborts.
[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line);

}  // namespace zfv

#define ZFV_ASSERT(expression) ((expression) ? void(0) : ::zfv::AssertionFailed(#expression, __FILE__, __LINE__))
