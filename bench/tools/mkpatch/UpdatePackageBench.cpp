// Building an update package from two trees of 200 files (16 KiB each; half of them changed by a
// few bytes, a tenth added, a tenth removed), and applying it with a whole update run: payload
// unpacked, the walk on the worker thread, the end on the main run loop, payload folder removed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "patcher/core/Environment.h"
#include "patcher/core/LoadConfigData.h"
#include "patcher/manifest/ProcessManifest.h"
#include "platform/foundation/RunLoop.h"
#include "tools/mkpatch/UpdatePackage.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 200;
// 16 << 10 is 16,384 bytes per file.
constexpr std::size_t kFileBytes = 16 << 10;

std::string Blob(unsigned seed, std::size_t size) {
    std::string data(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return data;
}

void Write(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

struct Fixture {
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "zelvan-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "/Contents/Resources/file" + std::to_string(i);
            const std::string data = Blob(static_cast<unsigned>(i), kFileBytes);
            // Index i % 10 == 9 is absent from the old tree (added) and i % 10 == 8 is absent from
            // the new tree (removed). For example, file8 is only old and file9 only new.
            if (i % 10 != 9) Write(root + "/old/Sample.app" + name, data);
            if (i % 10 == 8) continue;
            // Odd indices are copied unchanged. Even ones get "changed" inserted at byte 8000,
            // making them 7 bytes longer. For example, file3 is unchanged and file4 changed.
            Write(root + "/new/Sample.app" + name, i % 2 ? data : data.substr(0, 8000) + "changed" + data.substr(8000));
        }
        options.oldTree = root + "/old/Sample.app";
        options.newTree = root + "/new/Sample.app";
        options.outputDir = root + "/package";
        options.productCodes = {"SAMPLE-1"};
    }
    ~Fixture() { fs::remove_all(root); }

    std::string root;
    mkpatch::PackageOptions options;
};

void BM_BuildPackage(benchmark::State& state) {
    Fixture fixture;
    std::string error;
    for (auto _ : state) {
        // Each iteration builds the whole package again into the same output folder.
        if (!mkpatch::BuildUpdatePackage(fixture.options, error)) state.SkipWithError(error.c_str());
    }
    // An iteration-invariant rate is multiplied by the iteration count and divided by elapsed
    // time, which gives files handled per second.
    state.counters["files/s"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ApplyPackage(benchmark::State& state) {
    SetENVverbosityLevel("0");
    Fixture fixture;
    std::string error;
    // The package is built once. Only its application is repeated.
    if (!mkpatch::BuildUpdatePackage(fixture.options, error)) state.SkipWithError(error.c_str());
    const std::string app = fixture.root + "/Applications/Sample.app";
    LoadConfigData config;
    for (auto _ : state) {
        state.PauseTiming();
        // The app is reset to a copy of the old tree before every run, untimed, so each update
        // starts from the same state.
        fs::remove_all(app);
        fs::create_directories(app);
        fs::copy(fixture.options.oldTree, app, fs::copy_options::recursive);
        state.ResumeTiming();
        ProcessManifest update(fixture.options.outputDir + "/manifest.xml", fixture.root + "/MendorApp_1", app,
                               fixture.options.outputDir, config);
        // The walk runs on a worker thread and the end on the main run loop. The loop must run
        // here so the update can finish before outcome() is read.
        update.performAction(nullptr);
        platform::RunLoop::Main().run();
        // Any non-zero outcome counts as a failed update.
        if (update.outcome() != 0) state.SkipWithError("the update did not succeed");
    }
    state.counters["files/s"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_BuildPackage)->Unit(benchmark::kMillisecond)->UseRealTime();
// The walk runs on the worker thread, so only wall time tells.
BENCHMARK(BM_ApplyPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
