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

// One option of an updater program. The table of a program's options is the whole of what it
// accepts: an argument no row recognises, or one given without the option it acts with, is a
// usage error, so a mistyped or misplaced option never starts an update.
struct UpdaterOption {
    std::string_view name;
    // Recognised inside a longer argument too ("-Silent" in "x-silent"), else only as the whole
    // argument; in any letter case either way.
    bool anywhere = false;
    // The option without which this one does nothing ("-Check" acts only in a silent run).
    std::string_view needs = {};
    // An option this one cannot be given with: one of the two would be left undone.
    std::string_view excludes = {};
    // The argument after this one is its value, never an option.
    bool takesValue = false;
};

inline bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

inline bool Recognises(const UpdaterOption& option, std::string_view argument) {
    return option.anywhere ? ContainsIgnoringCase(argument, option.name)
                           : argument.size() == option.name.size() && ContainsIgnoringCase(argument, option.name);
}

// Answers --help (also -h, -help) with `usage` and --version with "<program> <version>", and
// refuses the first argument none of `options` recognises, then the first option given without
// the one it needs or with one it excludes. The exit status when the program has answered or
// refused; none when it should go on.
inline std::optional<int> CheckUpdaterArguments(const char* program, const char* usage, int argc,
                                                const char* const* argv, std::span<const UpdaterOption> options) {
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
    std::vector<std::string_view> given;
    for (int i = 1; i < argc; ++i) {
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const UpdaterOption& o) { return Recognises(o, argv[i]); });
        if (option == options.end()) return UsageError(program, std::string("unknown option '") + argv[i] + "'");
        given.push_back(option->name);
        if (!option->takesValue) continue;
        if (++i == argc) return UsageError(program, "option '" + std::string(option->name) + "' needs a value");
    }
    const auto isGiven = [&](std::string_view name) {
        return std::find(given.begin(), given.end(), name) != given.end();
    };
    for (const UpdaterOption& option : options) {
        if (!isGiven(option.name)) continue;
        if (!option.needs.empty() && !isGiven(option.needs))
            return UsageError(program, std::string(option.name) + " only works with " + std::string(option.needs));
        if (!option.excludes.empty() && isGiven(option.excludes))
            return UsageError(program,
                              std::string(option.name) + " cannot be given with " + std::string(option.excludes));
    }
    return std::nullopt;
}

}  // namespace foundation
