// imagehost: converts images through the image-format plug-ins, as the host editor would.
//
//   imagehost plugins [--plugins DIR]
//   imagehost info FILE [--plugins DIR]
//   imagehost convert IN OUT [--param KEY=VALUE …] [--dialog-script FILE] [--plugins DIR]
//
// A ".pam" file is read and written by the host itself (netpbm P7), so any image can be handed
// to a writer and any reader's result dumped. Without --param the writer's options dialog is
// run with the dialog script, or, without one, accepted as it opens (Return).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/HostEngine.h"
#include "host/Pam.h"
#include "host/ResultCodes.h"

namespace {

using host::Document;
using host::HostEngine;
using host::Plugin;

struct Arguments {
    std::string command;
    std::vector<std::string> files;
    host::Descriptor params;
    bool haveParams = false;
    std::optional<std::string> dialogScript;
    std::string pluginFolder;
};

int Usage()
{
    std::cerr << "usage: imagehost plugins [--plugins DIR]\n"
                 "       imagehost info FILE [--plugins DIR]\n"
                 "       imagehost convert IN OUT [--param KEY=VALUE ...] [--dialog-script FILE] [--plugins DIR]\n";
    return 2;
}

int Fail(const std::string& message)
{
    std::cerr << "imagehost: " << message << "\n";
    return 1;
}

std::string DefaultPluginFolder()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? "plugins" : (exe.parent_path().parent_path() / "plugins").string();
}

bool ParseArguments(int argc, char** argv, Arguments* args, std::string* error)
{
    if (argc < 2)
        return false;
    args->command = argv[1];
    args->pluginFolder = DefaultPluginFolder();
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        bool hasValue = i + 1 < argc;
        if (word == "--plugins" && hasValue) {
            args->pluginFolder = argv[++i];
        } else if (word == "--dialog-script" && hasValue) {
            args->dialogScript = argv[++i];
        } else if (word == "--param" && hasValue) {
            auto entry = host::ParseParam(argv[++i], error);
            if (!entry)
                return false;
            args->params.push_back(*entry);
            args->haveParams = true;
        } else if (word.rfind("--", 0) == 0) {
            *error = "unknown option " + word;
            return false;
        } else {
            args->files.push_back(word);
        }
    }
    return true;
}

std::string Extension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

bool IsPam(const std::string& path) { return Extension(path) == "pam" || Extension(path) == "PAM"; }

std::vector<std::unique_ptr<Plugin>> LoadPlugins(const std::string& folder)
{
    std::vector<std::unique_ptr<Plugin>> plugins;
    for (const auto& file : host::FindPluginFiles(folder)) {
        std::string error;
        if (auto plugin = Plugin::Load(file, &error))
            plugins.push_back(std::move(plugin));
        else
            std::cerr << "imagehost: skipping " << file << ": " << error << "\n";
    }
    return plugins;
}

const char* ModeName(UInt16 mode)
{
    static const char* kNames[] = {"bitmap", "grayscale", "indexed", "RGB"};
    return mode < 4 ? kNames[mode] : "other";
}

// Reads IN into the document: PAM by the host, else the plug-in for the extension, else the
// first plug-in that reads it. Answers the reader's name, or none with a message printed.
std::optional<std::string> ReadImage(const std::string& path, std::vector<std::unique_ptr<Plugin>>& plugins,
                                     HostEngine& engine, Document& document)
{
    if (IsPam(path)) {
        std::string error;
        if (!host::ReadPam(path, &document.image, &error)) {
            Fail(error);
            return std::nullopt;
        }
        return "pam";
    }
    Plugin* byExtension = nullptr;
    for (auto& plugin : plugins)
        if (!byExtension && plugin->servesExtension(Extension(path)))
            byExtension = plugin.get();
    if (byExtension) {
        OSErr err = engine.read(*byExtension, path, document);
        if (err == noErr)
            return byExtension->name();
        Fail("reading " + path + " with " + byExtension->name() + " failed: " + host::ResultCodeName(err));
        return std::nullopt;
    }
    for (auto& plugin : plugins)
        if (engine.read(*plugin, path, document) == noErr)
            return plugin->name();
    Fail("no plug-in reads " + path);
    return std::nullopt;
}

int ListPlugins(const Arguments& args)
{
    auto plugins = LoadPlugins(args.pluginFolder);
    std::cout << plugins.size() << " plug-in(s) in " << args.pluginFolder << "\n";
    for (const auto& plugin : plugins) {
        std::cout << plugin->name() << ":";
        for (const auto& ext : plugin->extensions())
            std::cout << " ." << ext;
        std::cout << "\n";
    }
    return 0;
}

int Info(const Arguments& args)
{
    if (args.files.size() != 1)
        return Usage();
    auto plugins = LoadPlugins(args.pluginFolder);
    HostEngine engine;
    Document document;
    auto reader = ReadImage(args.files[0], plugins, engine, document);
    if (!reader)
        return 1;
    const host::Image& image = document.image;
    std::cout << "reader: " << *reader << "\nwidth: " << image.columns << "\nheight: " << image.rows
              << "\nmode: " << ModeName(image.mode) << "\ndepth: " << image.depth << "\nplanes: " << image.planeCount
              << "\nalpha plane: " << image.alphaPlane << "\nresolution: " << (image.hResolution >> 16) << "x"
              << (image.vResolution >> 16) << " dpi\n";
    return 0;
}

bool LoadDialogScript(const std::optional<std::string>& path, HostEngine& engine, std::string* error)
{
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
    if (!steps)
        return false;
    engine.setDialogScript(std::move(*steps));
    return true;
}

int WriteWithPlugin(const Arguments& args, Plugin& writer, HostEngine& engine, Document& document)
{
    const std::string& out = args.files[1];
    std::string error;
    if (!LoadDialogScript(args.dialogScript, engine, &error))
        return Fail(error);
    engine.setScriptParams(args.haveParams ? std::optional(args.params) : std::nullopt,
                           args.haveParams ? kPlayModeSilent : kPlayModeDialog);
    SInt32 minimum = 0, maximum = 0;
    OSErr err = engine.options(writer, document);
    if (err == noErr)
        err = engine.estimate(writer, document, &minimum, &maximum);
    if (err == noErr)
        err = engine.write(writer, document, out);
    if (err != noErr) {
        std::filesystem::remove(out);
        return Fail("writing " + out + " with " + writer.name() + " failed: " + host::ResultCodeName(err));
    }
    if (auto recorded = engine.recordedParams())
        for (const auto& entry : *recorded)
            std::cout << host::FormatParam(entry) << "\n";
    return 0;
}

int Convert(const Arguments& args)
{
    if (args.files.size() != 2)
        return Usage();
    auto plugins = LoadPlugins(args.pluginFolder);
    HostEngine engine;
    Document document;
    if (!ReadImage(args.files[0], plugins, engine, document))
        return 1;
    const std::string& out = args.files[1];
    if (IsPam(out)) {
        std::string error;
        return host::WritePam(out, document.image, &error) ? 0 : Fail(error);
    }
    for (auto& plugin : plugins)
        if (plugin->servesExtension(Extension(out)))
            return WriteWithPlugin(args, *plugin, engine, document);
    return Fail("no plug-in writes ." + Extension(out) + " files");
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    std::string error;
    if (!ParseArguments(argc, argv, &args, &error)) {
        if (!error.empty())
            Fail(error);
        return Usage();
    }
    if (args.command == "plugins")
        return ListPlugins(args);
    if (args.command == "info")
        return Info(args);
    if (args.command == "convert")
        return Convert(args);
    return Usage();
}
