#include "launcher/UpdateEngine.h"

#include <algorithm>
#include <cctype>

#include "launcher/AuthExec.h"
#include "platform/authorization/HandOffFiles.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

namespace {

constexpr const char* kPatcherInResources = "/Mendor.app/Contents/MacOS/Mendor";

bool EqualIgnoringCase(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

LaunchPaths LaunchPaths::Default() {
    return {platform::Bundle::Main().resourcePath(), platform::AuthTokenFolder(platform::InvokingUserId()),
            std::string(platform::kReturnValueFolder)};
}

UpdateEngine::UpdateEngine(LaunchPaths paths) : _paths(std::move(paths)) {}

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
    if (!silent && !containsString(text, "-logLevel=", range)) return {};
    return {std::move(arguments), silent};
}

int UpdateEngine::update(int argc, const char* const* withArgs) {
    AuthExec authExec(_paths.tokenFolder);
    if (authExec.preAuthorize() != AuthExec::kGranted) return 0;
    ForwardedArguments forwarded = forwardedArguments(argc, withArgs);
    authExec.setCommand(_paths.resourcePath + kPatcherInResources);
    authExec.setArguments(std::move(forwarded.arguments));
    const bool started = authExec.execute();
    return forwarded.silent ? silentExitStatus(started) : 0;
}

// A patcher that never started has no outcome of its own; whatever an earlier run left in the
// return-value file must not be passed off as this run's.
int UpdateEngine::silentExitStatus(bool patcherStarted) const {
    if (!patcherStarted) return 0;
    const std::optional<int> code = platform::ReadReturnValue(_paths.returnValueFolder);
    if (!code) return 0;
    platform::Log(platform::Format("Exit code: %@", *code));
    return *code;
}
