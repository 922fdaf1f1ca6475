// imagehost: converts images through the image-format plug-ins, as the host editor would.
//
//   imagehost formats | options FORMAT | info FILE | convert IN OUT | convert --to EXT -o DIR IN...
//
// The netpbm formats (.pam, .pbm, .pgm, .ppm, .pnm) are read and written by the host itself, so
// any image can be handed to a writer and any reader's result dumped. "-" is standard input or output. Without --param
// the writer's options dialog is run with the dialog script, or shown to the person at the
// terminal (a window when a display is there), or else accepted as it opens (Return).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <variant>

#include "host/HostEngine.h"
#include "host/InstallLayout.h"
#include "host/Interrupt.h"
#include "host/ModeConversion.h"
#include "host/Pam.h"
#include "host/PersonAtDialogs.h"
#include "host/ResultCodes.h"
#include "host/SafeOutput.h"
#include "host/Terminology.h"
#include "platform/foundation/CommandLine.h"
#include "platform/foundation/PathTrust.h"

namespace {

using host::Document;
using host::HostEngine;
using host::Plugin;

constexpr const char* kVersion = "imagehost 1.1";
constexpr int kExitFailed = 1;
constexpr int kExitInterrupted = 130;

struct Options {
    std::vector<std::string> pluginFolders;   // --plugins before the command
    std::vector<std::string> commandFolders;  // --plugins after it
    std::vector<std::string> files;
    std::vector<std::string> params;
    std::optional<std::string> dialogScript;
    std::optional<std::string> inputFormat;   // --format: the input's, for standard input
    std::optional<std::string> outputFormat;  // --to: the output's, for standard output or a folder
    std::optional<std::string> outputFolder;
    bool verbose = false;
    bool noDialog = false;
};

int Fail(const std::string& message) {
    std::cerr << "imagehost: " << message << "\n";
    return kExitFailed;
}

// A usage error: the message, the way to the usage, status 2 (the tools' convention).
int UsageError(const std::string& message) {
    return foundation::UsageError("imagehost", message);
}

// Ctrl-C or SIGTERM: one message, whatever was running (reading a file or standard input,
// converting, writing).
int ReportInterrupt() {
    std::cerr << "imagehost: interrupted\n";
    return kExitInterrupted;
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

// The plug-ins of several folders, in search order (the folders of --plugins, then those of
// IMAGEHOST_PLUGIN_PATH, then the built-in folder), each loaded only when a file needs it. An
// extension goes to the first plug-in that serves it; one that takes an extension from a
// built-in plug-in says so on stderr when it is used, and `formats` shows it.
class PluginShelf {
public:
    struct Entry {
        std::string path;
        std::vector<std::string> extensions;
        std::unique_ptr<Plugin> plugin;
        bool tried = false;
        bool builtIn = false;
    };

    PluginShelf(const std::vector<std::string>& folders, const std::string& builtInFolder) {
        // A folder is known by its device and inode (one stat, where resolving its path asks
        // for every component); one that does not exist has no plug-ins to add.
        std::vector<std::pair<dev_t, ino_t>> seen;
        struct stat builtIn {};
        const bool builtInExists = stat(builtInFolder.c_str(), &builtIn) == 0;
        auto add = [&](const std::string& folder) {
            struct stat st {};
            if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
            const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) return;
            seen.push_back(id);
            // Even its list of extensions is not read from a folder somebody else could fill.
            if (std::optional<std::string> why = platform::WhoElseCanChange(folder, geteuid())) {
                std::cerr << "imagehost: skipping the plug-in folder " << folder
                          << ", as another user could change it: " << *why << "\n";
                return;
            }
            const bool isBuiltIn = builtInExists && st.st_dev == builtIn.st_dev && st.st_ino == builtIn.st_ino;
            for (const auto& file : host::FindPluginFiles(folder))
                entries_.push_back({file, host::PluginExtensions(file), nullptr, false, isBuiltIn});
        };
        for (const auto& folder : folders) add(folder);
        add(builtInFolder);
    }

    // The plug-in serving the extension ("bmp"); null when none does or it does not load.
    Plugin* forExtension(const std::string& extension) {
        Entry* entry = entryFor(extension);
        if (!entry) return nullptr;
        const Entry* hidden = builtInFor(extension);
        if (!entry->builtIn && hidden)
            std::cerr << "imagehost: ." << Lowercase(extension) << " files go to " << entry->path
                      << ", not to the built-in " << Stem(hidden->path) << " (see imagehost formats)\n";
        return load(*entry);
    }

    // The entry serving the extension, without loading it; null when none does.
    Entry* entryFor(const std::string& extension) {
        for (auto& entry : entries_)
            if (Serves(entry, extension)) return &entry;
        return nullptr;
    }

    // The built-in plug-in for the extension, whether or not it is the one used.
    const Entry* builtInFor(const std::string& extension) const {
        for (const auto& entry : entries_)
            if (entry.builtIn && Serves(entry, extension)) return &entry;
        return nullptr;
    }

    // Every plug-in that loads, in search order.
    std::vector<Plugin*> all() {
        std::vector<Plugin*> plugins;
        for (auto& entry : entries_)
            if (Plugin* plugin = load(entry)) plugins.push_back(plugin);
        return plugins;
    }

    const std::vector<Entry>& entries() const { return entries_; }

    static bool Serves(const Entry& entry, const std::string& extension) {
        return std::find(entry.extensions.begin(), entry.extensions.end(), Lowercase(extension)) !=
               entry.extensions.end();
    }
    static std::string Stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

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

// The folders of IMAGEHOST_PLUGIN_PATH (separated by colons, as PATH). Not for root or a
// set-id run: whoever set the environment would choose the code that runs with those rights
// (--plugins, given on purpose, still works with folders only root may change).
std::vector<std::string> PluginPathFolders() {
    std::vector<std::string> folders;
    const char* path = secure_getenv("IMAGEHOST_PLUGIN_PATH");
    if (std::getenv("IMAGEHOST_PLUGIN_PATH") && (!path || geteuid() == 0)) {
        std::cerr << "imagehost: IMAGEHOST_PLUGIN_PATH is ignored when running as root or set-id; "
                     "use --plugins with a folder only root can change\n";
        path = nullptr;
    }
    std::stringstream in(path ? path : "");
    for (std::string folder; std::getline(in, folder, ':');)
        if (!folder.empty()) folders.push_back(folder);
    return folders;
}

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

// P1 to P7 and a blank: what every netpbm file starts with.
bool LooksLikeNetpbm(const std::string& path) {
    char magic[3] = {};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool read3 = read(fd, magic, 3) == 3;
    close(fd);
    return read3 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7' && std::isspace((unsigned char)magic[2]);
}

// Reads the file into the document: netpbm by the host (by extension or content), else the
// plug-in for the format (by --format or the extension), else the first plug-in that accepts
// the content.
std::optional<std::string> ReadImage(const std::string& path, const std::string& shownName,
                                     std::optional<std::string> format, PluginShelf& shelf, HostEngine& engine,
                                     Document& document) {
    std::string extension = format ? Lowercase(*format) : Extension(shownName);
    // By content only when no plug-in claims the extension: a plug-in's format may start "P1 " too.
    if (host::NetpbmFormatFor(extension) || (!format && !shelf.entryFor(extension) && LooksLikeNetpbm(path))) {
        std::string error;
        if (!host::ReadNetpbm(path, &document.image, &error)) {
            if (!host::Interrupted()) Fail(shownName + ": " + error);
            return std::nullopt;
        }
        return "netpbm";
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

// The --param entries, read with the writer's terminology (codes or readable names).
std::optional<host::Descriptor> ParseParams(const Options& options, const Plugin& writer, std::string* error) {
    host::Descriptor params;
    auto terms = host::ReadTerminology(writer.path());
    for (const auto& text : options.params) {
        auto entry = host::ResolveParam(terms, text, error);
        if (!entry) {
            *error = "--param " + text + ": " + *error +
                     (terms.empty() ? "" : " (see imagehost options " + Lowercase(FormatName(writer)) + ")");
            return std::nullopt;
        }
        params.push_back(*entry);
    }
    return params;
}

// The chosen parameters in the writer's own terms: "BtDp=BD24 (24 bits), Cmpr=true".
std::string ChosenParams(const Plugin& writer, const host::Descriptor& params) {
    std::string chosen;
    auto terms = host::ReadTerminology(writer.path());
    for (const auto& entry : params) {
        std::string text = host::FormatParam(entry);
        for (const auto& term : terms)
            for (const auto& value : term.values)
                if (text == term.key + "=" + value.code) text += " (" + value.meaning + ")";
        chosen += (chosen.empty() ? "" : ", ") + text;
    }
    return chosen;
}

// Why the writer refused the image with these parameters, in the writer's own terms.
std::string RefusalMessage(OSErr err, const Plugin& writer, UInt16 mode, SInt16 depth, const host::Descriptor& params) {
    std::string format = FormatName(writer);
    if (err != errFormatUnsupported || params.empty()) return host::ResultCodeMessage(err, format, host::Step::Writing);
    std::string chosen = ChosenParams(writer, params);
    std::string kind = ModeName(mode);
    std::string article = depth == 16 ? "a 16-bit " : kind == "bitmap" || kind == "grayscale" ? "a " : "an ";
    return format + " cannot store " + article + kind + " image with " + chosen +
           ": reduce the colours first or choose other values (see imagehost options " + Lowercase(format) + ") [" +
           std::to_string(err) + "]";
}

// Who answers the writer's options dialog: a person (at a window or the terminal), else the
// dialog script, else nobody (the dialog is accepted as it opens).
struct DialogAnswers {
    std::optional<std::string> script;
    std::unique_ptr<host::PersonAtDialogs> person;

    // Put in place afresh for each try, so a script plays from its start.
    bool install(HostEngine& engine, std::string* error) const {
        if (!person) return LoadDialogScript(script, engine, error);
        engine.setDialogInput(person->source());
        return true;
    }
};

// A person is asked only for IN OUT given on a terminal, without --param, --dialog-script or
// --no-dialog, and never when a standard stream carries the image: a pipe has nobody at it.
bool AskPerson(const Options& options, bool streams) {
    return options.params.empty() && !options.dialogScript && !options.noDialog && !options.outputFolder && !streams;
}

// Options and size estimate; when the writer does not take the image's mode or depth, the
// image is converted one step at a time (as an editor does before saving) and tried again.
// The dialog answers and the parameters (which the options step consumes) are given afresh for
// each try.
OSErr PrepareWriter(Plugin& writer, HostEngine& engine, Document& document, const DialogAnswers& answers,
                    const std::optional<host::Descriptor>& params, std::vector<std::string>* conversions) {
    for (;;) {
        std::string error;
        if (!answers.install(engine, &error)) return Fail(error), paramErr;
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

// Whether the file just written lost the image's transparency: the writer reads back the
// file's description, which tells whether an alpha plane was kept. An image without a
// translucent pixel loses nothing, and a file that cannot be read back is not judged.
bool AlphaDropped(Plugin& writer, const host::Image& written, const std::string& path) {
    if (!host::HasTranslucency(written)) return false;
    HostEngine engine;
    Document file;
    if (engine.readDescription(writer, path, file) != noErr) return false;
    return host::AlphaPlaneOf(file.image) < 0 && file.image.transparentIndex >= 256;
}

int WriteWithPlugin(const Options& options, Plugin& writer, HostEngine& engine, Document& document,
                    const std::string& target, const std::string& shownName, bool streams) {
    std::string error;
    auto params = ParseParams(options, writer, &error);
    if (!params) return UsageError(error);
    DialogAnswers answers{options.dialogScript, nullptr};
    if (!answers.install(engine, &error)) return Fail(error);
    if (AskPerson(options, streams)) answers.person = host::PersonAtDialogs::Open();
    bool haveParams = !options.params.empty();
    UInt16 mode = document.image.mode;
    SInt16 depth = document.image.depth;
    // The host's own PNG files take the indexed form when it holds the image exactly: the same
    // pixels in a far smaller file, as the other converters write it.
    if (FormatName(writer) == "PNG") host::IndexWhenColoursFit(document.image);
    std::vector<std::string> conversions;
    OSErr err = PrepareWriter(writer, engine, document, answers, haveParams ? std::optional(*params) : std::nullopt,
                              &conversions);
    answers.person.reset();  // the window closes before the writing starts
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
    if (AlphaDropped(writer, document.image, target))
        std::cerr << "imagehost: " << shownName << ": " << FormatName(writer)
                  << (haveParams ? " with " + ChosenParams(writer, *params) : std::string(" as written"))
                  << " keeps no transparency for this image: "
                  << (document.image.mode == kModeIndexed ? "its transparent palette entry was written opaque\n"
                                                          : "the alpha channel was dropped\n");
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

// What one conversion writes: OUT's format and the netpbm writer or plug-in that writes it.
struct OutputPlan {
    std::string format;
    std::optional<host::NetpbmFormat> netpbm;
    Plugin* writer = nullptr;
};

// Checks OUT, its format and the --param values before anything is read; the exit status when
// the conversion cannot go on.
std::variant<OutputPlan, int> PlanOutput(const Options& options, PluginShelf& shelf, const std::string& in,
                                         const std::string& out) {
    if (out != "-" && in != "-" && host::SameFile(in, out))
        return Fail(out + " is the input file; choose another output");
    OutputPlan plan;
    // --to was checked against OUT's extension before (Convert).
    plan.format = options.outputFormat ? Lowercase(*options.outputFormat) : Extension(out);
    if (plan.format.empty()) return UsageError(out + " has no extension: name the format with --to EXT");
    plan.netpbm = host::NetpbmFormatFor(plan.format);
    if (!plan.netpbm && !(plan.writer = shelf.forExtension(plan.format)))
        return Fail("no plug-in writes ." + plan.format + " files (see imagehost formats)");
    std::string paramError;
    if (plan.writer && !ParseParams(options, *plan.writer, &paramError)) return UsageError(paramError);
    if (!plan.writer && !options.params.empty())
        return UsageError("--param: ." + plan.format + " output has no options");
    return plan;
}

// Reads IN (standard input through a spooled file) into the document; 0 or the exit status.
int ReadInput(const Options& options, PluginShelf& shelf, const std::string& in, HostEngine& engine,
              Document& document) {
    const bool fromStdin = in == "-";
    std::optional<SpooledInput> spooled;
    std::string inPath = in;
    if (fromStdin) {
        spooled.emplace();
        std::string error;
        if (!spooled->fill(&error)) return host::Interrupted() ? ReportInterrupt() : Fail(error);
        inPath = spooled->path();
    }
    const bool read = ReadImage(inPath, fromStdin ? "standard input" : in,
                                fromStdin ? options.inputFormat : std::nullopt, shelf, engine, document)
                          .has_value();
    if (host::Interrupted()) return ReportInterrupt();
    return read ? 0 : kExitFailed;
}

// Writes the document to a temporary file beside OUT (or beside the system's temporary folder
// for standard output) and puts it in place, or copies it out.
int WriteOutput(const Options& options, const OutputPlan& plan, HostEngine& engine, Document& document, bool fromStdin,
                const std::string& out) {
    const bool toStdout = out == "-";
    const std::string shownOut = toStdout ? "standard output" : out;
    const std::string target = toStdout ? (std::filesystem::temp_directory_path() / "imagehost-output").string() : out;
    host::TemporaryOutput temporary(target);
    if (temporary.error()) return Fail(*temporary.error());
    int status = 0;
    if (plan.netpbm) {
        std::string error;
        status = host::WriteNetpbm(temporary.path(), document.image, *plan.netpbm, &error)
                     ? 0
                     : Fail(shownOut + ": " + error);
    } else {
        status =
            WriteWithPlugin(options, *plan.writer, engine, document, temporary.path(), shownOut, fromStdin || toStdout);
    }
    if (status == 0 && host::Interrupted()) status = ReportInterrupt();
    if (status != 0) return status;
    if (toStdout) return CopyToStandardOutput(temporary.path()) ? 0 : Fail("cannot write standard output");
    std::string error;
    return temporary.commit(&error) ? 0 : Fail(error);
}

int ConvertOne(const Options& options, PluginShelf& shelf, const std::string& in, const std::string& out) {
    const auto planned = PlanOutput(options, shelf, in, out);
    if (const int* status = std::get_if<int>(&planned)) return *status;
    const OutputPlan& plan = std::get<OutputPlan>(planned);
    HostEngine engine;
    Document document;
    if (const int status = ReadInput(options, shelf, in, engine, document); status != 0) return status;
    const std::string shownOut = out == "-" ? "standard output" : out;
    if (plan.netpbm) {
        if (auto refusal = host::NetpbmRefusal(document.image, *plan.netpbm)) return Fail(shownOut + ": " + *refusal);
        if (auto loss = host::NetpbmLoss(document.image, *plan.netpbm))
            std::cerr << "imagehost: " << shownOut << ": " << *loss << "\n";
    }
    // A dump on standard output goes straight out, as netpbm's tools write it.
    if (out == "-" && plan.netpbm) {
        const bool written = host::WriteNetpbm(STDOUT_FILENO, document.image, *plan.netpbm);
        return host::Interrupted() ? ReportInterrupt() : written ? 0 : Fail("cannot write standard output");
    }
    return WriteOutput(options, plan, engine, document, in == "-", out);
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
    if (clash) return std::nullopt;
    return outputs;
}

// Whether --to and OUT's extension name different formats: `--to bmp a.png b.png` (the
// shell's expansion of `--to bmp *.png`) would otherwise write a BMP over the input b.png.
// An extension no format uses ("out.dat") names no format and takes --to's.
bool ToContradictsExtension(const std::string& to, const std::string& out, PluginShelf& shelf) {
    std::string extension = Extension(out);
    if (out == "-" || extension.empty() || extension == Lowercase(to)) return false;
    const auto* outEntry = shelf.entryFor(extension);
    if (!host::NetpbmFormatFor(extension) && !outEntry) return false;
    return outEntry == nullptr || outEntry != shelf.entryFor(Lowercase(to));
}

int Convert(const Options& options, PluginShelf& shelf) {
    if (!options.outputFolder) {
        if (options.files.size() != 2) {
            if (options.outputFormat && options.files.size() > 2)
                return UsageError("several inputs go into a folder: --to " + *options.outputFormat +
                                  " -o FOLDER IN...");
            return UsageError("convert takes IN and OUT, or --to EXT -o FOLDER and inputs");
        }
        const std::string& out = options.files[1];
        if (out == "-" && !options.outputFormat) return UsageError("writing standard output needs --to EXT");
        if (options.outputFormat && ToContradictsExtension(*options.outputFormat, out, shelf))
            return UsageError("--to " + *options.outputFormat + " but " + out + " is named ." + Extension(out) +
                              ": nothing converted; give OUT a ." + Lowercase(*options.outputFormat) +
                              " name, or convert several inputs with --to " + *options.outputFormat +
                              " -o FOLDER IN...");
        return ConvertOne(options, shelf, options.files[0], out);
    }
    if (!options.outputFormat) return UsageError("-o FOLDER needs --to EXT");
    if (!std::filesystem::is_directory(*options.outputFolder))
        return UsageError(*options.outputFolder + ": no such folder");
    auto outputs = BatchOutputs(options.files, *options.outputFolder, Lowercase(*options.outputFormat));
    if (!outputs) return UsageError("nothing converted: convert inputs with the same name into different folders");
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

// Each plug-in with the extensions it serves, where it comes from when it is not built in,
// and which extensions an earlier one takes from it.
int Formats(PluginShelf& shelf) {
    std::cout << "netpbm: .pam .pnm .pbm .pgm .ppm (read and written by imagehost)\n";
    for (const auto& entry : shelf.entries()) {
        std::cout << PluginShelf::Stem(entry.path) << ":";
        std::string notes;
        bool serves = false;
        for (const auto& ext : entry.extensions) {
            const auto* first = shelf.entryFor(ext);
            if (first != &entry) {
                notes += "; ." + ext + " goes to " + first->path + " instead";
                continue;
            }
            std::cout << " ." << ext;
            serves = true;
            if (const auto* builtIn = shelf.builtInFor(ext); builtIn && builtIn != &entry)
                notes += "; takes ." + ext + " from the built-in " + PluginShelf::Stem(builtIn->path);
        }
        if (!serves)
            std::cout << (entry.extensions.empty() ? " no extensions listed (its .extensions file is missing or empty)"
                                                   : " no extensions of its own");
        if (!entry.builtIn) std::cout << "  (" << std::filesystem::path(entry.path).parent_path().string() << ")";
        if (!notes.empty()) std::cout << "  [" << notes.substr(2) << "]";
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
        std::cout << name << " options (--param KEY=VALUE, by code or by name):\n";
        if (terms.empty()) std::cout << "  none listed\n";
        for (const auto& term : terms) {
            const char* kind = term.kind == host::ValueKind::Boolean   ? "true|false"
                               : term.kind == host::ValueKind::Integer ? "number"
                                                                       : "code";
            std::cout << "  " << term.key << (term.name.empty() ? "" : ", " + term.name) << " (" << kind
                      << "): " << term.meaning << "\n";
            for (const auto& value : term.values) {
                std::string line = term.key + "=" + value.code;
                if (!term.name.empty() || !value.name.empty())
                    line += ", " + (term.name.empty() ? term.key : term.name) + "=" +
                            (value.name.empty() ? value.code : value.name);
                std::cout << "      " << line << "  " << value.meaning << "\n";
            }
        }
        return 0;
    }
    return UsageError("no plug-in for the format " + format + " (see imagehost formats)");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Converts images through the image-format plug-ins.", "imagehost"};
    app.set_version_flag("--version", kVersion);
    app.require_subcommand(1);
    Options options;
    const char* pluginsHelp =
        "a folder of plug-ins (*.so), searched before IMAGEHOST_PLUGIN_PATH and the built-in "
        "ones; may be repeated";
    app.add_option("--plugins", options.pluginFolders, pluginsHelp)
        ->allow_extra_args(false)
        ->check(CLI::ExistingDirectory);

    // Setting up an option costs more than a small conversion's own work: a command's options
    // are set up only when its name is among the arguments (all of them when none is), which is
    // every case where the parser can choose that command or show its usage.
    auto named = [&](CLI::App* command) {
        for (int i = 1; i < argc; ++i)
            if (command->check_name(argv[i])) return true;
        return false;
    };
    auto* formats = app.add_subcommand("formats", "list the formats and their file extensions");
    formats->alias("plugins");
    auto* optionsCommand = app.add_subcommand("options", "list a format's --param keys and values");
    auto* info = app.add_subcommand("info", "describe an image");
    auto* convert = app.add_subcommand("convert", "convert IN to OUT, or several inputs into a folder");
    const auto commands = {formats, optionsCommand, info, convert};
    const bool noneNamed = std::none_of(commands.begin(), commands.end(), named);
    auto wanted = [&](CLI::App* command) { return noneNamed || named(command); };
    std::string optionsFormat;
    if (wanted(optionsCommand))
        optionsCommand->add_option("FORMAT", optionsFormat, "a format's extension, e.g. bmp")->required();
    if (wanted(info)) {
        info->add_option("FILE", options.files, "the image, or - for standard input")->required()->expected(1);
        info->add_option("--format", options.inputFormat, "format of standard input (extension, e.g. png)");
    }
    if (wanted(convert)) {
        convert->add_option("FILES", options.files, "IN OUT, or the inputs with -o; - is standard input or output")
            ->required();
        convert->add_option("--param", options.params, "writer option KEY=VALUE (see imagehost options FORMAT)")
            ->allow_extra_args(false);
        convert->add_option("--dialog-script", options.dialogScript, "scripted answers to the options dialog")
            ->check(CLI::ExistingFile);
        convert->add_option("--format", options.inputFormat, "format of standard input (extension, e.g. png)");
        convert->add_option("--to", options.outputFormat,
                            "format of the output: OUT, standard output or the folder's files (extension)");
        convert->add_option("-o,--output-folder", options.outputFolder, "write each input into this folder");
        convert->add_flag("-v,--verbose", options.verbose, "print the parameters the writer recorded (on stderr)");
        convert->add_flag("--no-dialog", options.noDialog, "accept the writer's options as its dialog opens with them");
    }
    for (auto* command : commands)
        if (wanted(command))
            command->add_option("--plugins", options.commandFolders, pluginsHelp)
                ->allow_extra_args(false)
                ->check(CLI::ExistingDirectory);

    if (const std::optional<int> done = foundation::ParseCommandLine(app, argc, argv)) return *done;
    host::CatchInterrupts();
    std::vector<std::string> folders = options.pluginFolders;
    folders.insert(folders.end(), options.commandFolders.begin(), options.commandFolders.end());
    for (const auto& folder : PluginPathFolders()) folders.push_back(folder);
    PluginShelf shelf(folders, host::BuiltInPluginFolder());  // plug-ins stay loaded until the process ends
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
