#include "launcher/UpdateEngine.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "launcher/AuthExec.h"
#include "platform/authorization/HandOffFiles.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PathTrust.h"
#include "platform/ui/Alert.h"
#include "platform/ui/UserInterface.h"

namespace {

constexpr const char* kPatcherInResources = "/Mendor.app/Contents/MacOS/Mendor";

// Says why nothing was updated: on the standard error stream, and, for someone who started the
// update from a desktop with no terminal to read that, in a window (never in a silent run).
void TellWhyNothingRan(const std::string& why, bool silent) {
    platform::Log("Velmar: " + why + "; nothing was updated");
    platform::AppendToPersonsUpdateLog("Velmar: " + why + "; nothing was updated");
    if (silent || isatty(STDIN_FILENO) || isatty(STDERR_FILENO)) return;
    if (platform::ui::Start(platform::ui::ChooseBackend(true)) != platform::ui::BackendKind::Desktop) return;
    std::string text = why + ". Nothing was changed.";
    text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
    platform::ui::RunAlert(
        {platform::ui::AlertStyle::Critical, "The software update could not start", text, {"OK"}, {}});
}

bool EqualIgnoringCase(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

LaunchPaths LaunchPaths::Default() {
    return {platform::Bundle::Main().resourcePath(), platform::AuthTokenFolder(platform::InvokingUserId()),
            std::string(platform::kReturnValueFolder)};
}

UpdateEngine::UpdateEngine(LaunchPaths paths) : paths_(std::move(paths)) {}

bool UpdateEngine::containsString(const std::string& text, const std::string& searchString, TextRange& outRange) {
    const auto found =
        std::search(text.begin(), text.end(), searchString.begin(), searchString.end(), EqualIgnoringCase);
    outRange = found == text.end() || searchString.empty()
                   ? TextRange{std::string::npos, 0}
                   : TextRange{static_cast<std::size_t>(found - text.begin()), searchString.size()};
    return outRange.length != 0;
}

ForwardedArguments UpdateEngine::forwardedArguments(int argc, const char* const* argv) {
    if (argc < 2) return {};
    std::string text;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
        text += arguments.back() + " ";
    }
    TextRange range;
    const bool silent = containsString(text, "-Silent", range);
    // A run asked to pull from a feed must not fall back on the bundle's own package.
    if (!silent && !containsString(text, "-logLevel=", range) && !containsString(text, "-Feed ", range)) return {};
    return {std::move(arguments), silent};
}

int UpdateEngine::update(int argc, const char* const* withArgs) {
    ForwardedArguments forwarded = forwardedArguments(argc, withArgs);
    // The patcher runs as root: a bundle someone else could change would hand them root.
    if (const std::optional<std::string> why = untrustedBundle()) {
        TellWhyNothingRan(platform::Format("the update bundle could be changed by someone other than root or you "
                                           "(%@), so its patcher is not run as root",
                                           *why),
                          forwarded.silent);
        return kLaunchFailed;
    }
    AuthExec authExec(paths_.tokenFolder);
    const int authorization = authExec.preAuthorize();
    if (authorization != AuthExec::kGranted) return refused(authorization, forwarded.silent, authExec.refusalReason());
    const std::string patcher = paths_.resourcePath + kPatcherInResources;
    authExec.setCommand(patcher);
    authExec.setArguments(std::move(forwarded.arguments));
    if (!authExec.execute()) {
        TellWhyNothingRan(platform::Format("the patcher %@ could not be started", patcher), forwarded.silent);
        return kLaunchFailed;
    }
    // The desktop's password dialog comes with the start: dismissed or refused, nothing ran.
    if (const int atStart = authExec.rightAtStart(); atStart != AuthExec::kGranted) {
        return refused(atStart, forwarded.silent, authExec.refusalReason());
    }
    return forwarded.silent ? silentExitStatus() : 0;
}

std::optional<std::string> UpdateEngine::untrustedBundle() const {
    const std::string bundle = std::filesystem::path(paths_.resourcePath).parent_path().parent_path().string();
    return platform::WhoElseCanChangeTree(bundle, platform::InvokingUserId());
}

int UpdateEngine::refused(int authorization, bool silent, const std::string& reason) {
    if (authorization == AuthExec::kCancelled && !silent) return 0;
    if (authorization == AuthExec::kCancelled) {
        platform::Log("Velmar: the request for the administrator right was cancelled; nothing was updated");
    } else {
        TellWhyNothingRan("the administrator right could not be obtained (" +
                              (reason.empty() ? std::string("no sudo or polkit, or not allowed") : reason) + ")",
                          silent);
    }
    return kLaunchFailed;
}

// Whatever an earlier run left in the return-value file is never passed off as this run's: the
// patcher removes it when it starts, and one that is missing or not trustworthy is a failure.
int UpdateEngine::silentExitStatus() const {
    const std::optional<int> code = platform::ReadReturnValue(paths_.returnValueFolder);
    if (!code) {
        platform::Log(platform::Format("Velmar: the patcher left no outcome in %@/retVal", paths_.returnValueFolder));
        return kLaunchFailed;
    }
    platform::Log(platform::Format("Exit code: %@", *code));
    return *code;
}
