/*
 * Reports a failed ZFV_ASSERT check on standard error and then aborts the process.
 */
#include "versioner/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace zfv {

void AssertionFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: Assertion `%s' failed.\n", file, line, expression);
    std::abort();
}

}  // namespace zfv
