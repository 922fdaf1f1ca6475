// The command-line convention of the project's tools, on CLI11:
//   --help     the usage on the standard output, exit status 0;
//   --version  "<tool> <version>" on the standard output, exit status 0;
//   a usage error names the argument on the standard error, exit status 2.
// Options take their value as "--opt value" or "--opt=value".
#pragma once

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

inline constexpr int kUsageErrorStatus = 2;

// Gives the tool's parser the shared --version flag (CLI11 gives it --help).
inline void SetUpCommandLine(CLI::App& app) {
    app.set_version_flag("--version", app.get_name() + " " + ZELVAN_VERSION, "Print the version and exit");
}

// Says what is wrong with the command line and how to get the usage; the usage-error status.
inline int UsageError(const CLI::App& app, const std::string& message) {
    std::cerr << app.get_name() << ": " << message << "\n"
              << "Run '" << app.get_name() << " --help' for the usage.\n";
    return kUsageErrorStatus;
}

// Parses the arguments into `app`. None when the tool should go on; otherwise the exit status of
// a tool that has answered --help or --version or met a usage error.
inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success& answered) {
        return app.exit(answered);
    } catch (const CLI::ParseError& error) {
        // The parser checks required arguments before unknown ones; a mistyped option is the
        // better thing to name than the option it was meant to be.
        const std::vector<std::string> unknown = app.remaining(true);
        if (!unknown.empty() && error.get_name() == "RequiredError")
            return UsageError(app, CLI::ExtrasError(unknown).what());
        return UsageError(app, error.what());
    }
}

}  // namespace foundation
