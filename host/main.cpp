// imagehost: converts images through the image-format plug-ins, as the host editor would.
//
//   imagehost formats | options FORMAT | info FILE | convert IN OUT | convert --to EXT -o DIR IN...
//
// A ".pam" file is read and written by the host itself (netpbm P7), so any image can be handed
// to a writer and any reader's result dumped. "-" is standard input or output. Without --param
// the writer's options dialog is run with the dialog script, or, without one, accepted as it
// opens (Return).
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "host/HostEngine.h"
#include "host/Interrupt.h"
#include "host/ModeConversion.h"
#include "host/Pam.h"
#include "host/ResultCodes.h"
#include "host/SafeOutput.h"
#include "host/Terminology.h"

namespace {

using host::Document;
using host::HostEngine;
using host::Plugin;

constexpr const char* kVersion = "imagehost 1.1";
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

struct Options {
    std::string pluginFolder;
    std::vector<std::string> files;
    std::vector<std::string> params;
    std::optional<std::string> dialogScript;
    std::optional<std::string> inputFormat;   // --format: the input's, for standard input
    std::optional<std::string> outputFormat;  // --to: the output's, for standard output or a folder
    std::optional<std::string> outputFolder;
    bool verbose = false;
};

int Fail(const std::string& message) {
    std::cerr << "imagehost: " << message << "\n";
    return kExitFailed;
}

// Ctrl-C or SIGTERM: one message, whatever was running (reading a file or standard input,
// converting, writing).
int ReportInterrupt() {
    std::cerr << "imagehost: interrupted\n";
    return kExitInterrupted;
}

std::string DefaultPluginFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? "plugins" : (exe.parent_path().parent_path() / "plugins").string();
}

std::string Lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string Extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    return ext.empty() ? ext : Lowercase(ext.substr(1));
}

const char* ModeName(UInt16 mode) {
    static const char* kNames[] = {"bitmap", "grayscale", "indexed", "RGB"};
    return mode < 4 ? kNames[mode] : mode == kModeGray16 ? "grayscale" : mode == kModeRGB48 ? "RGB" : "other";
}

// The plug-ins of the folder, each loaded only when a file needs it.
class PluginShelf {
public:
    explicit PluginShelf(const std::string& folder) {
        for (const auto& file : host::FindPluginFiles(folder))
            entries_.push_back({file, host::PluginExtensions(file), nullptr, false});
    }

    // The plug-in serving the extension ("bmp"); null when none does or it does not load.
    Plugin* forExtension(const std::string& extension) {
        for (auto& entry : entries_)
            if (std::find(entry.extensions.begin(), entry.extensions.end(), Lowercase(extension)) !=
                entry.extensions.end())
                return load(entry);
        return nullptr;
    }

    // Every plug-in that loads, in folder order.
    std::vector<Plugin*> all() {
        std::vector<Plugin*> plugins;
        for (auto& entry : entries_)
            if (Plugin* plugin = load(entry)) plugins.push_back(plugin);
        return plugins;
    }

    struct Entry {
        std::string path;
        std::vector<std::string> extensions;
        std::unique_ptr<Plugin> plugin;
        bool tried;
    };
    const std::vector<Entry>& entries() const { return entries_; }

private:
    Plugin* load(Entry& entry) {
        if (!entry.tried) {
            entry.tried = true;
            std::string error;
            entry.plugin = Plugin::Load(entry.path, entry.extensions, &error);
            if (!entry.plugin) std::cerr << "imagehost: skipping " << entry.path << ": " << error << "\n";
        }
        return entry.plugin.get();
    }

    std::vector<Entry> entries_;
};

// The file format's name in messages: its first extension in capitals ("BMP").
std::string FormatName(const Plugin& plugin) {
    std::string name = plugin.extensions().empty() ? plugin.name() : plugin.extensions().front();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return name;
}

// A bar on stderr while a plug-in reports progress, shown only on a terminal and only once a
// step has run for a moment, so quick conversions stay quiet.
class ProgressBar {
public:
    explicit ProgressBar(std::string label) : label_(std::move(label)), enabled_(isatty(STDERR_FILENO) == 1) {
        if (enabled_) start_ = std::chrono::steady_clock::now();
    }
    ~ProgressBar() {
        if (shown_) std::cerr << "\r\033[K" << std::flush;
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void report(SInt32 done, SInt32 total) {
        if (!enabled_ || total <= 0) return;
        int percent = int(std::clamp<SInt64>(SInt64(done) * 100 / total, 0, 100));
        if (percent == percent_) return;
        if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::milliseconds(300)) return;
        shown_ = true;
        percent_ = percent;
        constexpr int kWidth = 30;
        int filled = percent * kWidth / 100;
        std::cerr << "\r" << label_ << " [" << std::string(std::size_t(filled), '#')
                  << std::string(std::size_t(kWidth - filled), ' ') << "] " << percent << "%" << std::flush;
    }

private:
    std::string label_;
    bool enabled_;
    bool shown_ = false;
    int percent_ = -1;
    std::chrono::steady_clock::time_point start_;
};

// Standard input copied into a temporary file: the plug-ins read files they can move in. An
// interrupt ends the copy (fill answers false with no message).
class SpooledInput {
public:
    SpooledInput() : file_((std::filesystem::temp_directory_path() / "imagehost-input").string()) {}
    bool fill(std::string* error) {
        if (file_.error()) {
            *error = *file_.error();
            return false;
        }
        int out = open(file_.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        bool stored = out >= 0 && host::CopyUntilInterrupted(STDIN_FILENO, out);
        if (out >= 0 && close(out) != 0) stored = false;
        if (!stored && !host::Interrupted()) {
            *error = "cannot store standard input in " + file_.path();
            return false;
        }
        return stored;
    }
    const std::string& path() const { return file_.path(); }

private:
    host::TemporaryOutput file_;  // never committed: removed when done
};

bool LooksLikePam(const std::string& path) {
    char magic[3] = {};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool read3 = read(fd, magic, 3) == 3;
    close(fd);
    return read3 && magic[0] == 'P' && magic[1] == '7' && (magic[2] == '\n' || magic[2] == ' ');
}

// Reads the file into the document: PAM by the host, else the plug-in for the format (by
// --format or the extension), else the first plug-in that accepts the content.
std::optional<std::string> ReadImage(const std::string& path, const std::string& shownName,
                                     std::optional<std::string> format, PluginShelf& shelf, HostEngine& engine,
                                     Document& document) {
    std::string extension = format ? Lowercase(*format) : Extension(shownName);
    if (extension == "pam" || (!format && LooksLikePam(path))) {
        std::string error;
        if (!host::ReadPam(path, &document.image, &error)) {
            if (!host::Interrupted()) Fail(shownName + ": " + error);
            return std::nullopt;
        }
        return "pam";
    }
    if (Plugin* plugin = shelf.forExtension(extension)) {
        ProgressBar bar("reading " + shownName);
        engine.setProgressObserver([&bar](SInt32 done, SInt32 total) { bar.report(done, total); });
        OSErr err = engine.read(*plugin, path, document);
        engine.setProgressObserver({});
        if (err == noErr) return plugin->name();
        if (!host::Interrupted())
            Fail(shownName + ": " + host::ResultCodeMessage(err, FormatName(*plugin), host::Step::Reading));
        return std::nullopt;
    }
    if (format) {
        Fail("no plug-in reads the format " + *format + " (see imagehost formats)");
        return std::nullopt;
    }
    if (!std::filesystem::exists(path)) {
        Fail(shownName + ": " + host::ResultCodeMessage(fnfErr, "", host::Step::Reading));
        return std::nullopt;
    }
    for (Plugin* plugin : shelf.all())
        if (engine.read(*plugin, path, document) == noErr) return plugin->name();
    if (!host::Interrupted()) Fail(shownName + ": no plug-in reads this file (see imagehost formats)");
    return std::nullopt;
}

bool LoadDialogScript(const std::optional<std::string>& path, HostEngine& engine, std::string* error) {
    std::string text = "key return\n";
    if (path) {
        std::ifstream in(*path);
        if (!in) {
            *error = "cannot read dialog script " + *path;
            return false;
        }
        std::stringstream content;
        content << in.rdbuf();
        text = content.str();
    }
    auto steps = host::ParseDialogScript(text, error);
    if (!steps) return false;
    engine.setDialogScript(std::move(*steps));
    return true;
}

// The --param entries, checked against the writer's terminology.
std::optional<host::Descriptor> ParseParams(const Options& options, const Plugin& writer, std::string* error) {
    host::Descriptor params;
    auto terms = host::ReadTerminology(writer.path());
    for (const auto& text : options.params) {
        auto entry = host::ParseParam(text, error);
        if (!entry) {
            *error = "--param " + text + ": " + *error;
            return std::nullopt;
        }
        if (!terms.empty())
            if (auto problem = host::CheckParam(terms, *entry)) {
                *error = "--param " + text + ": " + *problem + " (see imagehost options " +
                         Lowercase(FormatName(writer)) + ")";
                return std::nullopt;
            }
        params.push_back(*entry);
    }
    return params;
}

// Why the writer refused the image with these parameters, in the writer's own terms.
std::string RefusalMessage(OSErr err, const Plugin& writer, UInt16 mode, SInt16 depth, const host::Descriptor& params) {
    std::string format = FormatName(writer);
    if (err != errFormatUnsupported || params.empty()) return host::ResultCodeMessage(err, format, host::Step::Writing);
    std::string chosen;
    auto terms = host::ReadTerminology(writer.path());
    for (const auto& entry : params) {
        std::string text = host::FormatParam(entry);
        for (const auto& term : terms)
            for (const auto& value : term.values)
                if (text == term.key + "=" + value.code) text += " (" + value.meaning + ")";
        chosen += (chosen.empty() ? "" : ", ") + text;
    }
    std::string kind = ModeName(mode);
    std::string article = depth == 16 ? "a 16-bit " : kind == "bitmap" || kind == "grayscale" ? "a " : "an ";
    return format + " cannot store " + article + kind + " image with " + chosen +
           ": reduce the colours first or choose other values (see imagehost options " + Lowercase(format) + ") [" +
           std::to_string(err) + "]";
}

// Options and size estimate; when the writer does not take the image's mode or depth, the
// image is converted one step at a time (as an editor does before saving) and tried again.
// The dialog script and the parameters (which the options step consumes) are given afresh for
// each try.
OSErr PrepareWriter(Plugin& writer, HostEngine& engine, Document& document, const std::optional<std::string>& script,
                    const std::optional<host::Descriptor>& params, std::vector<std::string>* conversions) {
    for (;;) {
        std::string error;
        if (!LoadDialogScript(script, engine, &error)) return Fail(error), paramErr;
        engine.setScriptParams(params, params ? kPlayModeSilent : kPlayModeDialog);
        SInt32 minimum = 0, maximum = 0;
        OSErr err = engine.options(writer, document);
        if (err == noErr) err = engine.estimate(writer, document, &minimum, &maximum);
        if (err != errFormatUnsupported) return err;
        auto done = host::ConvertOneStep(document.image);
        if (!done) return err;
        conversions->push_back(*done);
    }
}

int WriteWithPlugin(const Options& options, Plugin& writer, HostEngine& engine, Document& document,
                    const std::string& target, const std::string& shownName) {
    std::string error;
    auto params = ParseParams(options, writer, &error);
    if (!params) return Fail(error), kExitUsage;
    if (!LoadDialogScript(options.dialogScript, engine, &error)) return Fail(error);
    bool haveParams = !options.params.empty();
    UInt16 mode = document.image.mode;
    SInt16 depth = document.image.depth;
    std::vector<std::string> conversions;
    OSErr err = PrepareWriter(writer, engine, document, options.dialogScript,
                              haveParams ? std::optional(*params) : std::nullopt, &conversions);
    if (err == noErr) {
        for (const auto& conversion : conversions)
            std::cerr << "imagehost: " << shownName << ": converted " << conversion << " for " << FormatName(writer)
                      << "\n";
        ProgressBar bar("writing " + shownName);
        engine.setProgressObserver([&bar](SInt32 done, SInt32 total) { bar.report(done, total); });
        err = engine.write(writer, document, target);
        engine.setProgressObserver({});
    }
    if (host::Interrupted()) return ReportInterrupt();
    if (err != noErr) return Fail(shownName + ": " + RefusalMessage(err, writer, mode, depth, *params));
    if (options.verbose)
        if (auto recorded = engine.recordedParams())
            for (const auto& entry : *recorded) std::cerr << host::FormatParam(entry) << "\n";
    return 0;
}

// Copies a finished file to standard output.
bool CopyToStandardOutput(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::cout << in.rdbuf();
    return bool(std::cout.flush());
}

int ConvertOne(const Options& options, PluginShelf& shelf, const std::string& in, const std::string& out) {
    bool toStdout = out == "-";
    bool fromStdin = in == "-";
    if (!toStdout && !fromStdin && host::SameFile(in, out))
        return Fail(out + " is the input file; choose another output");
    std::string outFormat =
        options.outputFormat && (toStdout || options.outputFolder) ? Lowercase(*options.outputFormat) : Extension(out);
    Plugin* writer = nullptr;
    if (outFormat != "pam" && !(writer = shelf.forExtension(outFormat)))
        return Fail("no plug-in writes ." + outFormat + " files (see imagehost formats)");
    // Parameters are checked before a long read.
    std::string paramError;
    if (writer && !ParseParams(options, *writer, &paramError)) return Fail(paramError), kExitUsage;
    if (!writer && !options.params.empty()) return Fail("--param: PAM output has no options"), kExitUsage;

    std::optional<SpooledInput> spooled;
    std::string inPath = in;
    if (fromStdin) {
        spooled.emplace();
        std::string error;
        if (!spooled->fill(&error)) return host::Interrupted() ? ReportInterrupt() : Fail(error);
        inPath = spooled->path();
    }
    HostEngine engine;
    Document document;
    std::string shownIn = fromStdin ? "standard input" : in;
    bool read =
        ReadImage(inPath, shownIn, fromStdin ? options.inputFormat : std::nullopt, shelf, engine, document).has_value();
    if (host::Interrupted()) return ReportInterrupt();
    if (!read) return kExitFailed;
    // A dump on standard output goes straight out, as netpbm's tools write it.
    if (toStdout && !writer) {
        bool written = host::WritePam(STDOUT_FILENO, document.image);
        return host::Interrupted() ? ReportInterrupt() : written ? 0 : Fail("cannot write standard output");
    }

    std::string target = toStdout ? (std::filesystem::temp_directory_path() / "imagehost-output").string() : out;
    host::TemporaryOutput temporary(target);
    if (temporary.error()) return Fail(*temporary.error());
    std::string shownOut = toStdout ? "standard output" : out;
    int status = 0;
    if (!writer) {
        std::string error;
        status = host::WritePam(temporary.path(), document.image, &error) ? 0 : Fail(shownOut + ": " + error);
    } else {
        status = WriteWithPlugin(options, *writer, engine, document, temporary.path(), shownOut);
    }
    if (status == 0 && host::Interrupted()) status = ReportInterrupt();
    if (status != 0) return status;
    if (toStdout) return CopyToStandardOutput(temporary.path()) ? 0 : Fail("cannot write standard output");
    std::string error;
    return temporary.commit(&error) ? 0 : Fail(error);
}

// Each input's output in the folder: its name with the new extension ("stdin" for standard
// input). Two inputs that would land on the same output (a/x.png and b/x.png, or x.png and
// x.bmp) are refused before anything is converted, as cp refuses to overwrite a file it has
// just made: one would silently replace the other.
std::optional<std::vector<std::string>> BatchOutputs(const std::vector<std::string>& inputs, const std::string& folder,
                                                     const std::string& extension) {
    std::vector<std::string> outputs;
    std::map<std::string, std::string> firstInput;
    bool clash = false;
    for (const auto& in : inputs) {
        std::string stem = in == "-" ? "stdin" : std::filesystem::path(in).stem().string();
        outputs.push_back((std::filesystem::path(folder) / (stem + "." + extension)).string());
        auto [earlier, fresh] = firstInput.emplace(outputs.back(), in);
        if (!fresh) {
            Fail(earlier->second + " and " + in + " would both be written to " + outputs.back());
            clash = true;
        }
    }
    if (clash) {
        Fail("nothing converted: convert inputs with the same name into different folders");
        return std::nullopt;
    }
    return outputs;
}

int Convert(const Options& options, PluginShelf& shelf) {
    if (!options.outputFolder) {
        if (options.files.size() != 2)
            return Fail("convert takes IN and OUT, or --to EXT -o FOLDER and inputs"), kExitUsage;
        if (options.files[1] == "-" && !options.outputFormat)
            return Fail("writing standard output needs --to EXT"), kExitUsage;
        return ConvertOne(options, shelf, options.files[0], options.files[1]);
    }
    if (!options.outputFormat) return Fail("-o FOLDER needs --to EXT"), kExitUsage;
    if (!std::filesystem::is_directory(*options.outputFolder))
        return Fail(*options.outputFolder + ": no such folder"), kExitUsage;
    auto outputs = BatchOutputs(options.files, *options.outputFolder, Lowercase(*options.outputFormat));
    if (!outputs) return kExitUsage;
    int worst = 0;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        int status = ConvertOne(options, shelf, options.files[i], (*outputs)[i]);
        worst = std::max(worst, status);
        if (status == kExitInterrupted) break;
    }
    return worst;
}

int Info(const Options& options, PluginShelf& shelf) {
    HostEngine engine;
    Document document;
    const std::string& file = options.files.front();
    std::optional<SpooledInput> spooled;
    std::string path = file;
    if (file == "-") {
        spooled.emplace();
        std::string error;
        if (!spooled->fill(&error)) return host::Interrupted() ? ReportInterrupt() : Fail(error);
        path = spooled->path();
    }
    auto reader = ReadImage(path, file == "-" ? "standard input" : file,
                            file == "-" ? options.inputFormat : std::nullopt, shelf, engine, document);
    if (host::Interrupted()) return ReportInterrupt();
    if (!reader) return kExitFailed;
    const host::Image& image = document.image;
    std::cout << "reader: " << *reader << "\nwidth: " << image.columns << "\nheight: " << image.rows
              << "\nmode: " << ModeName(image.mode) << "\ndepth: " << image.depth << "\nplanes: " << image.planeCount
              << "\nalpha plane: " << image.alphaPlane << "\nresolution: " << (image.hResolution >> 16) << "x"
              << (image.vResolution >> 16) << " dpi\n";
    return 0;
}

int Formats(PluginShelf& shelf) {
    std::cout << "pam: .pam (read and written by imagehost)\n";
    for (const auto& entry : shelf.entries()) {
        std::cout << std::filesystem::path(entry.path).stem().string() << ":";
        for (const auto& ext : entry.extensions) std::cout << " ." << ext;
        std::cout << "\n";
    }
    return 0;
}

int ListOptions(PluginShelf& shelf, const std::string& format) {
    for (const auto& entry : shelf.entries()) {
        const auto& exts = entry.extensions;
        std::string name = std::filesystem::path(entry.path).stem().string();
        if (std::find(exts.begin(), exts.end(), Lowercase(format)) == exts.end() && name != format) continue;
        auto terms = host::ReadTerminology(entry.path);
        std::cout << name << " options (--param KEY=VALUE):\n";
        if (terms.empty()) std::cout << "  none listed\n";
        for (const auto& term : terms) {
            const char* kind = term.kind == host::ValueKind::Boolean   ? "true|false"
                               : term.kind == host::ValueKind::Integer ? "number"
                                                                       : "code";
            std::cout << "  " << term.key << " (" << kind << "): " << term.meaning << "\n";
            for (const auto& value : term.values)
                std::cout << "      " << term.key << "=" << value.code << "  " << value.meaning << "\n";
        }
        return 0;
    }
    return Fail("no plug-in for the format " + format + " (see imagehost formats)"), kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Converts images through the image-format plug-ins."};
    app.set_version_flag("--version", kVersion);
    app.require_subcommand(1);
    Options options;
    app.add_option("--plugins", options.pluginFolder, "folder of the plug-ins (*.so)")->check(CLI::ExistingDirectory);

    auto* formats = app.add_subcommand("formats", "list the formats and their file extensions");
    formats->alias("plugins");
    std::string optionsFormat;
    auto* optionsCommand = app.add_subcommand("options", "list a format's --param keys and values");
    optionsCommand->add_option("FORMAT", optionsFormat, "a format's extension, e.g. bmp")->required();
    auto* info = app.add_subcommand("info", "describe an image");
    info->add_option("FILE", options.files, "the image, or - for standard input")->required()->expected(1);
    info->add_option("--format", options.inputFormat, "format of standard input (extension, e.g. png)");
    auto* convert = app.add_subcommand("convert", "convert IN to OUT, or several inputs into a folder");
    convert->add_option("FILES", options.files, "IN OUT, or the inputs with -o; - is standard input or output")
        ->required();
    convert->add_option("--param", options.params, "writer option KEY=VALUE (see imagehost options FORMAT)")
        ->allow_extra_args(false);
    convert->add_option("--dialog-script", options.dialogScript, "scripted answers to the options dialog")
        ->check(CLI::ExistingFile);
    convert->add_option("--format", options.inputFormat, "format of standard input (extension, e.g. png)");
    convert->add_option("--to", options.outputFormat, "format of standard output or of the folder's files (extension)");
    convert->add_option("-o,--output-folder", options.outputFolder, "write each input into this folder");
    convert->add_flag("-v,--verbose", options.verbose, "print the parameters the writer recorded (on stderr)");
    for (auto* command : {formats, optionsCommand, info, convert})
        command->add_option("--plugins", options.pluginFolder, "folder of the plug-ins (*.so)")
            ->check(CLI::ExistingDirectory);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "imagehost: " << e.what() << "\nRun with --help for more information.\n";
        return kExitUsage;
    }
    host::CatchInterrupts();
    if (options.pluginFolder.empty()) options.pluginFolder = DefaultPluginFolder();
    PluginShelf shelf(options.pluginFolder);  // plug-ins stay loaded until the process ends
    int status = *formats          ? Formats(shelf)
                 : *optionsCommand ? ListOptions(shelf, optionsFormat)
                 : *info           ? Info(options, shelf)
                                   : Convert(options, shelf);
    // What the run made and must clean up is gone by now (temporary files, documents): the
    // process ends without unloading the plug-ins and tearing down each module's C++ runtime,
    // a good part of a small conversion's time.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(std::cout.good() ? status : kExitFailed);
}
