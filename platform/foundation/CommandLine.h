// The command-line convention of the project's tools, on CLI11:
//   --help     the usage on the standard output, exit status 0;
//   --version  "<tool> <version>" on the standard output, exit status 0;
//   a usage error names the argument on the standard error, exit status 2.
// Options take their value as "--opt value" or "--opt=value".
//
// The updater programs (Velmar, Mendor) keep their single-dash options, which are found inside
// any argument in any letter case ("-Silent", "-logLevel=debug"); CheckUpdaterArguments holds
// them to the same convention for --help, --version and usage errors.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

inline constexpr int kUsageErrorStatus = 2;

// Gives the tool's parser the shared --version flag (CLI11 gives it --help).
inline void SetUpCommandLine(CLI::App& app) {
    app.set_version_flag("--version", app.get_name() + " " + ZELVAN_VERSION, "Print the version and exit");
}

// Says what is wrong with the command line and how to get the usage; the usage-error status.
inline int UsageError(std::string_view tool, std::string_view message) {
    std::cerr << tool << ": " << message << "\n"
              << "Run '" << tool << " --help' for the usage.\n";
    return kUsageErrorStatus;
}

inline int UsageError(const CLI::App& app, const std::string& message) {
    return UsageError(app.get_name(), message);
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

// One option of an updater program.
struct UpdaterOption {
    std::string_view name;
    // Recognised inside a longer argument too ("-Silent" in "x-silent"), else only as the whole
    // argument; in any letter case either way.
    bool anywhere = false;
    // The next argument is its value ("-Feed URL"), whatever it says.
    bool takesValue = false;
};

inline bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

// Answers --help (also -h, -help) with `usage` and --version with "<program> <version>", and
// refuses the first argument none of `options` recognises. The exit status when the program
// has answered or refused; none when it should go on.
inline std::optional<int> CheckUpdaterArguments(const char* program, const char* usage, int argc,
                                                const char* const* argv, std::span<const UpdaterOption> options) {
    const auto recognised = [&](std::string_view argument) {
        return std::any_of(options.begin(), options.end(), [&](const UpdaterOption& option) {
            return option.anywhere
                       ? ContainsIgnoringCase(argument, option.name)
                       : argument.size() == option.name.size() && ContainsIgnoringCase(argument, option.name);
        });
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h" || argument == "-help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("%s %s\n", program, ZELVAN_VERSION);
            return 0;
        }
    }
    const auto valued = [&](std::string_view argument) {
        return std::any_of(options.begin(), options.end(), [&](const UpdaterOption& option) {
            return option.takesValue && argument.size() == option.name.size() &&
                   ContainsIgnoringCase(argument, option.name);
        });
    };
    for (int i = 1; i < argc; ++i) {
        if (valued(argv[i])) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "%s: option '%s' needs a value\nRun '%s --help' for the usage.\n", program,
                             argv[i], program);
                return kUsageErrorStatus;
            }
            ++i;
            continue;
        }
        if (recognised(argv[i])) continue;
        std::fprintf(stderr, "%s: unknown option '%s'\nRun '%s --help' for the usage.\n", program, argv[i], program);
        return kUsageErrorStatus;
    }
    return std::nullopt;
}

}  // namespace foundation
