// The patch history grows by one entry, with its whole manifest, per applied patch, and is read
// and rewritten whole on every run: how the mode decision and the append scale with its length.
// Also the installer database's lookups, which the search makes once per product code.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "patcher/core/Environment.h"
#include "patcher/system/ZelvanCodeFileHandler.h"
#include "platform/mirel/MirelDatabase.h"

namespace {

// Makes a fresh temporary directory on construction and removes it and everything in it on
// destruction. `dir / "name"` gives a path inside it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelvan-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why it gets the string's writable buffer.
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Every entry is a PATCH to the same destination with its own object name, so the text grows
// linearly with `files`.
std::string Manifest(int files) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest>\n<FileSet>\n";
    for (int i = 0; i < files; ++i) {
        text += "<File><Operation>PATCH</Operation><ObjectName>obj" + std::to_string(i) +
                "</ObjectName><DestinationPath dir=\"[INSTALLDIR]/Editor.app/Contents\" defName=\"f.dat\"/>"
                "<Checksum><BeforePatch>9e107d9d372bb6826bd81d3542a419d6</BeforePatch>"
                "<AfterPatch>e4d909c290d0fb1ca068ffaddf22cbd0</AfterPatch></Checksum></File>\n";
    }
    return text + "</FileSet>\n</Manifest>\n";
}

std::string Version(int n) {
    // Version(3) gives "1.3". Entry i of a history records 1.i to 1.(i+1), so a history of n
    // entries ends at 1.n.
    return "1." + std::to_string(n);
}

// A history of `entries` install runs, each with a manifest of 1000 files.
void BuildHistory(const std::string& record, const std::string& manifest, int entries) {
    // One 1000-file manifest is written once and added with every entry. This is what makes each
    // entry large.
    std::ofstream(manifest) << Manifest(1000);
    for (int i = 0; i < entries; ++i) {
        // A handler is created for each entry with that entry's versions. releaseInstance is
        // called once, after the loop.
        ZelvanCodeFileHandler::createInstance(record, "p", Version(i), Version(i + 1), "Editor", "Studio", 1000, 2000)
            ->addPatcherEntry(manifest);
    }
    ZelvanCodeFileHandler::releaseInstance();
}

void BM_PatchHistoryMode(benchmark::State& state) {
    SetENVverbosityLevel("0");
    const int entries = static_cast<int>(state.range(0));
    ScratchDir dir;
    // Building the history is untimed setup. The loop measures only the handler's creation and the
    // mode decision on a history of `entries` runs.
    BuildHistory(dir / "h.patch", dir / "m.xml", entries);
    for (auto _ : state) {
        // Asks as the next patch in line, from 1.entries to 1.(entries+1), continuing the built
        // history.
        auto* handler = ZelvanCodeFileHandler::createInstance(dir / "h.patch", "p", Version(entries),
                                                              Version(entries + 1), "Editor", "Studio", 1000, 2000);
        benchmark::DoNotOptimize(handler->getPatcherMode());
    }
    ZelvanCodeFileHandler::releaseInstance();
    // Reports the history file's size in MB, so the times can be read against how much is read per
    // run.
    state.counters["record_MB"] = static_cast<double>(std::filesystem::file_size(dir / "h.patch")) / 1e6;
}
BENCHMARK(BM_PatchHistoryMode)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_PatchHistoryAppend(benchmark::State& state) {
    SetENVverbosityLevel("0");
    const int entries = static_cast<int>(state.range(0));
    ScratchDir dir;
    BuildHistory(dir / "base.patch", dir / "m.xml", entries);
    for (auto _ : state) {
        // The copy restores the history to exactly `entries` runs before each append. Without it
        // every iteration would append to a longer file. The copy and the handler creation stay
        // untimed.
        state.PauseTiming();
        std::filesystem::copy_file(dir / "base.patch", dir / "h.patch",
                                   std::filesystem::copy_options::overwrite_existing);
        auto* handler = ZelvanCodeFileHandler::createInstance(dir / "h.patch", "p", Version(entries),
                                                              Version(entries + 1), "Editor", "Studio", 1000, 2000);
        state.ResumeTiming();
        // Only the append is timed. A false return marks the run as failed instead of reporting a
        // meaningless time.
        if (!handler->addPatcherEntry(dir / "m.xml")) state.SkipWithError("append failed");
    }
    ZelvanCodeFileHandler::releaseInstance();
}
BENCHMARK(BM_PatchHistoryAppend)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_MirelInstallDirLookup(benchmark::State& state) {
    ScratchDir dir;
    std::unique_ptr<mirel::Database> database;
    // The database is created empty in the scratch directory. It is filled with 1000 products,
    // {CODE-0} to {CODE-999}, each with its own install directory, and committed once before
    // timing.
    mirel::Database::open(dir / "Mirel.db", mirel::Database::Access::Create, database);
    for (int i = 0; i < 1000; ++i) {
        mirel::ProductRegistration product;
        product.payload = mirel::Payload{"{CODE-" + std::to_string(i) + "}", "Editor", "1.0", "en_US", 0};
        product.installDir = "/Applications/Editor " + std::to_string(i);
        database->registerProduct(product);
    }
    database->commit();
    std::string value;
    int i = 0;
    for (auto _ : state) {
        // The counter cycles through every registered code. For example, iteration 1234 looks up
        // {CODE-234}, so each lookup hits an existing product.
        database->domainValue("{CODE-" + std::to_string(i++ % 1000) + "}", kMirelPayloadDomain, "INSTALLDIR", value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_MirelInstallDirLookup);

}  // namespace

// The history writes some lines whatever the verbosity; they would bury the table.
int main(int argc, char** argv) {
    // Only stderr is silenced. Google Benchmark prints its table to stdout by default.
    std::freopen("/dev/null", "w", stderr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
