#include "platform/authorization/Authorization.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

namespace platform {
namespace {

// Interaction allowed, rights extended, pre-authorized: the set used for every admin-right request
// in these tests.
constexpr AuthorizationFlags kLauncherFlags =
    kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize;

// Reaps the child. Returns -1 when waitpid fails or the child did not exit normally, for example
// when a signal ended it; otherwise returns its exit code.
int ExitStatusOf(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class AuthorizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
    }
};

TEST_F(AuthorizationTest, RootGetsTheAdminRightAndRunsToolsThroughIt) {
    std::unique_ptr<Authorization> auth;
    ASSERT_EQ(Authorization::Create(auth), errAuthorizationSuccess);
    pid_t child = -1;
    // Runs before any right is copied, so a run must be denied at this point.
    EXPECT_EQ(auth->ExecuteWithPrivileges("/bin/true", {}, child), errAuthorizationDenied);

    EXPECT_EQ(auth->CopyRights("system.privilege.other", kLauncherFlags), errAuthorizationDenied);
    ASSERT_EQ(auth->CopyRights(kAuthorizationRightAdmin, kLauncherFlags), errAuthorizationSuccess);
    // As root, id -u prints 0, so the script runs "exit 07" and exits with 7. Status 7 therefore
    // shows that the tool ran as uid 0.
    ASSERT_EQ(auth->ExecuteWithPrivileges("/bin/sh", {"-c", "exit $(id -u)7"}, child), errAuthorizationSuccess);
    EXPECT_EQ(ExitStatusOf(child), 7);
    // With the right held, a missing tool fails as an execution failure, not as a denial.
    EXPECT_EQ(auth->ExecuteWithPrivileges("/nonexistent/tool", {}, child), errAuthorizationToolExecuteFailure);
}

TEST_F(AuthorizationTest, ExternalFormIsARandomTokenThatRebuildsTheAuthorization) {
    std::unique_ptr<Authorization> first, second, rebuilt;
    ASSERT_EQ(Authorization::Create(first), errAuthorizationSuccess);
    ASSERT_EQ(Authorization::Create(second), errAuthorizationSuccess);
    AuthorizationExternalForm a, b, c;
    first->MakeExternalForm(a);
    second->MakeExternalForm(b);
    EXPECT_NE(a.bytes, b.bytes);

    ASSERT_EQ(Authorization::CreateFromExternalForm(a, rebuilt), errAuthorizationSuccess);
    rebuilt->MakeExternalForm(c);
    EXPECT_EQ(c.bytes, a.bytes);
    EXPECT_TRUE(rebuilt->holdsAdminRight());
}

TEST_F(AuthorizationTest, AnOrdinaryUserWithoutSudoRightsIsNotGrantedAndCannotExecute) {
    // Each step that goes wrong returns its own code (1, 2, 3), so the failing step can be read
    // from the result.
    const int result = testsupport::RunInUnprivilegedChild([] {
        std::unique_ptr<Authorization> auth;
        if (Authorization::Create(auth) != errAuthorizationSuccess) return 1;
        if (auth->CopyRights(kAuthorizationRightAdmin, kAuthorizationFlagExtendRights) == errAuthorizationSuccess)
            return 2;
        pid_t child = -1;
        if (auth->ExecuteWithPrivileges("/bin/true", {}, child) != errAuthorizationDenied) return 3;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace platform
