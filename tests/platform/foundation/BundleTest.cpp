/*
 * Derives bundle, resource and frameworks folders from an executable's path. Inside Contents/MacOS
 * the innermost .app is the bundle; otherwise the executable's own folder serves as both.
 */
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

namespace {

using platform::Bundle;

TEST(Bundle, ResourcesOfAnAppBundle) {
    // The bundle is the innermost app, even though it sits inside another app's Resources.
    const Bundle b = Bundle::ForExecutable("/x/Velmar.app/Contents/Resources/Mendor.app/Contents/MacOS/Mendor");
    EXPECT_EQ(b.bundlePath(), "/x/Velmar.app/Contents/Resources/Mendor.app");
    EXPECT_EQ(b.resourcePath(), "/x/Velmar.app/Contents/Resources/Mendor.app/Contents/Resources");
    EXPECT_EQ(b.frameworksPath(), "/x/Velmar.app/Contents/Resources/Mendor.app/Contents/Frameworks");
}

TEST(Bundle, AnExecutableOutsideABundleIsItsOwnFolder) {
    const Bundle b = Bundle::ForExecutable("/opt/tools/MacOS/tool");
    EXPECT_EQ(b.bundlePath(), "/opt/tools/MacOS");
    EXPECT_EQ(b.resourcePath(), "/opt/tools/MacOS");
}

TEST(Bundle, MainIsTheRunningExecutable) {
    EXPECT_NE(Bundle::Main().executablePath().find("foundation_tests"), std::string::npos);
    // An empty extension matches the file named exactly foundation_tests in the running binary's
    // resource folder.
    EXPECT_TRUE(Bundle::Main().pathForResource("foundation_tests", "").has_value());
    EXPECT_FALSE(Bundle::Main().pathForResource("no-such-resource", "xml").has_value());
}

}  // namespace
