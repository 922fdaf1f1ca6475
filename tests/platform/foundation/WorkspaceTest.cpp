// Names of the running applications from the process table.
#include "platform/foundation/Workspace.h"

#include <gtest/gtest.h>

namespace {

TEST(Workspace, ApplicationNameIsTheBundleOrTheExecutable) {
    EXPECT_EQ(platform::ApplicationNameForExecutable("/Applications/Photo Editor.app/Contents/MacOS/editor"),
              "Photo Editor");
    EXPECT_EQ(platform::ApplicationNameForExecutable("/usr/bin/bash"), "bash");
    EXPECT_FALSE(platform::LaunchedApplicationNames().empty());
}

}  // namespace
