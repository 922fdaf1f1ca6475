// Cost of one ZFV_GetFileVersion call: on files no versioner recognises (every versioner reads
// the file and gives up) and on files of each of the eight kinds (the walk stops at the owner).
// Each benchmark cycles through 10 000 distinct 8 KiB files so the page cache, not one hot
// file, serves the reads.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "versioner/ZelvanFileVersioner.h"

namespace {

using namespace std::string_literals;

constexpr int kFileCount = 10000;
constexpr std::size_t kFileSize = 8192;

// Pseudo-random text, so that the patterns' searches run over every byte as they would on a
// real unrelated file.
std::string Filler(std::mt19937& random) {
    std::uniform_int_distribution<int> letter(' ', '~');
    std::string text(kFileSize, ' ');
    for (char& c : text) c = static_cast<char>(letter(random));
    return text;
}

// A file of kind `kind % 8`, 8 KiB, its version statement or header at the start.
std::pair<std::string, std::string> RecognisedFile(int kind, std::string body) {
    std::string profile(40, '\0');
    profile[24] = 0x07, profile[25] = static_cast<char>(0xd6);
    std::string icu =
        "\x00\x20\xda\x27\x00\x14\x00\x00\x00\x00\x02\x00"
        "cnvt"
        "\x06\x01\x00\x00\x03\x06\x00\x00"s;
    const std::pair<const char*, std::string> kinds[] = {
        {".cmap", "begincmap\n/CMapVersion 1.2 def\n"},
        {".icc", profile},
        {".otf", "OTTO\0\0\0\0Version 2.105;ZLVN;"s},
        {".pfb", "%!PS-AdobeFont-1.0\n/version (001.003) readonly def\n"},
        {".txt", "##Zelvan File Version: 4.0.1\n"},
        {".cnv", icu},
        {".lst", "# Zelvan Font Database\nversion=3.2\n"},
        {".jsx", "// @@@BUILDINFO@@@ Tool.jsx 10.0.0.123\n"},
    };
    const auto& [extension, head] = kinds[kind % 8];
    body.replace(0, head.size(), head);
    return {extension, body};
}

class FileSet {
public:
    explicit FileSet(bool recognised) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zfv-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir_ = pattern;
        std::mt19937 random(recognised ? 2 : 1);
        const std::string filler = Filler(random);
        for (int i = 0; i < kFileCount; ++i) {
            auto [extension, contents] = recognised ? RecognisedFile(i, filler) : std::pair{".bin"s, filler};
            paths_.push_back((dir_ / ("file" + std::to_string(i) + extension)).string());
            std::ofstream(paths_.back(), std::ios::binary)
                .write(contents.data(), static_cast<std::streamsize>(contents.size()));
        }
    }
    ~FileSet() { std::filesystem::remove_all(dir_); }

    const std::vector<std::string>& paths() const { return paths_; }

private:
    std::filesystem::path dir_;
    std::vector<std::string> paths_;
};

void Run(benchmark::State& state, const FileSet& files, ZFV_Result expected) {
    const std::vector<std::string>& paths = files.paths();
    std::size_t next = 0;
    for (auto _ : state) {
        ZFV_FileVersion version;
        ZFV_FileType type = ZFV_TypeNone;
        if (ZFV_GetFileVersion(paths[next].c_str(), &version, &type) != expected) {
            state.SkipWithError("unexpected result");
            break;
        }
        benchmark::DoNotOptimize(version);
        next = (next + 1) % paths.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GetFileVersion_Unrecognised8KiB(benchmark::State& state) {
    static const FileSet files(false);
    Run(state, files, ZFV_Error);
}

void BM_GetFileVersion_Recognised8KiB(benchmark::State& state) {
    static const FileSet files(true);
    Run(state, files, ZFV_Success);
}

}  // namespace

BENCHMARK(BM_GetFileVersion_Unrecognised8KiB)->Unit(benchmark::kMicrosecond)->Iterations(kFileCount);
BENCHMARK(BM_GetFileVersion_Recognised8KiB)->Unit(benchmark::kMicrosecond)->Iterations(kFileCount);

BENCHMARK_MAIN();
