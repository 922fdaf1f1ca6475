// The public test suites (../shared/testdata beside the clone) are not part of the project: a
// clone without them still builds and runs every other test, and the tests that read them say
// so and are skipped.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

namespace testsupport {

inline bool HaveTestdata() {
    return std::filesystem::is_directory(ZELVAN_TESTDATA_DIR);
}

}  // namespace testsupport

// First statement of a test that reads the public suites.
#define ZELVAN_REQUIRE_TESTDATA()                                                                       \
    do {                                                                                                \
        if (!::testsupport::HaveTestdata())                                                             \
            GTEST_SKIP() << "needs the public test suites in " ZELVAN_TESTDATA_DIR ", which is absent"; \
    } while (0)
