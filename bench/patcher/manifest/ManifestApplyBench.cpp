// Applying and rolling back a generated manifest of 10 000 entries (40 % OVERWRITE, 20 % PATCH,
// 20 % ADD, 10 % REMOVE, 10 % already applied; files of 4 to 64 KiB), timed against `cp` of the
// same payload plus `md5sum` of the touched files, in one run. Then the journal's cost per
// entry at the start and at the end of a 10 000-entry journal. BENCH_ENTRIES scales the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>
#include "platform/foundation/Digest.h"

#include "patcher/manifest/ProcessManifest.h"
#include "patcher/manifest/RollBackJournalFile.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Blob(unsigned seed, size_t size) {
    std::string data(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return data;
}

std::string Md5(const std::string& data) {
    return platform::Digest::OfBytes(data, platform::DigestKind::Md5);
}

void Write(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

int Run(const std::string& command) {
    return std::system(command.c_str());
}

// The generated update: tree, payload, manifest, and the files the update touches.
struct Update {
    std::string root, app, payload, manifest;
    std::vector<std::string> touched;
};

constexpr int kPatchPairs = 16;  // PATCH entries share a few patch files

// With `patched`, the PATCH entries find their files already patched and start no tool.
Update Generate(const std::string& root, int entries, bool patched) {
    Update u{root, root + "/Applications/Bench.app", root + "/payload", root + "/manifest.xml", {}};
    std::vector<std::pair<std::string, std::string>> patchPairs;
    fs::create_directories(u.payload);
    for (int p = 0; p < kPatchPairs; ++p) {
        std::string before = Blob(100000 + p, 4096 + (p * 3989) % 61440);
        std::string after = before;
        for (size_t i = 0; i < after.size(); i += 997) after[i] ^= 0x5a;
        Write(root + "/from", before);
        Write(root + "/to", after);
        Run("bsdiff " + root + "/from " + root + "/to " + u.payload + "/p" + std::to_string(p) + ".patch");
        patchPairs.emplace_back(std::move(before), std::move(after));
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest>\n<FileSet>\n";
    for (int i = 0; i < entries; ++i) {
        const int kind = i % 10;  // 0-3 OVERWRITE, 4-5 PATCH, 6-7 ADD, 8 REMOVE, 9 already applied
        const std::string folder = "Contents/Resources/d" + std::to_string(i % 100);
        const std::string name = "f" + std::to_string(i);
        const std::string dest = u.app + "/" + folder + "/" + name;
        const size_t size = 4096 + (static_cast<size_t>(i) * 7919) % 61440;
        std::string operation, object = name, before, after;
        if (kind <= 3 || kind == 9) {
            const std::string oldData = Blob(i, size), newData = Blob(i + 1000000, size);
            Write(dest, kind == 9 ? newData : oldData);
            Write(u.payload + "/" + name, newData);
            operation = "OVERWRITE", before = Md5(oldData), after = Md5(newData);
        } else if (kind <= 5) {
            const auto& pair = patchPairs[i % kPatchPairs];
            Write(dest, patched ? pair.second : pair.first);
            operation = "PATCH", object = "p" + std::to_string(i % kPatchPairs) + ".patch";
            before = Md5(pair.first), after = Md5(pair.second);
        } else if (kind <= 7) {
            const std::string newData = Blob(i + 2000000, size);
            Write(u.payload + "/" + name, newData);
            operation = "ADD", before = "x1y2z3", after = Md5(newData);
        } else {
            Write(dest, Blob(i, size));
            operation = "REMOVE", before = after = "x1y2z3";
        }
        if (kind != 8) u.touched.push_back(dest);
        xml += "<File><Operation>" + operation + "</Operation><ObjectName>" + object +
               "</ObjectName><DestinationPath dir=\"[INSTALLDIR]/" + folder + "\" defName=\"" + name +
               "\"/><Checksum><BeforePatch>" + before + "</BeforePatch><AfterPatch>" + after +
               "</AfterPatch></Checksum></File>\n";
    }
    Write(u.manifest, xml + "</FileSet>\n<DirectorySet/>\n</Manifest>\n");
    return u;
}

// Sends the patcher's log lines to a file, as a real run does, for the scope's duration.
class LogToFile {
public:
    explicit LogToFile(const std::string& path) : saved_(::dup(2)) { std::freopen(path.c_str(), "a", stderr); }
    ~LogToFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

double TimedApply(ProcessManifest& manifest, const Update& u, std::string& result) {
    fs::create_directories(manifest.backupDir());
    auto document = ProcessManifest::getRootNodeOfXMLGivenPath(u.manifest);
    LogToFile log(u.root + "/bench.log");
    auto start = Clock::now();
    result =
        manifest.invokeAction(document->root(), u.app, u.payload, "/usr/bin", manifest.backupDir(), nullptr, false);
    return SecondsSince(start);
}

void CompareWithCopyAndDigest(int entries) {
    const std::string root = (fs::temp_directory_path() / "zelvan-bench-manifest").string();
    fs::remove_all(root);
    Update u = Generate(root, entries, false);

    // Baseline: copy the payload, then digest every file the update touches (after the update).
    auto start = Clock::now();
    Run("cp -r " + u.payload + " " + root + "/payload-copy");
    const double copySeconds = SecondsSince(start);

    ProcessManifest manifest(u.manifest, u.payload, u.app, "/usr/bin");
    std::string result;
    const double applySeconds = TimedApply(manifest, u, result);
    std::string list;
    for (const auto& path : u.touched) list += path + "\n";
    Write(root + "/touched.txt", list);
    start = Clock::now();
    Run("xargs -d '\\n' md5sum < " + root + "/touched.txt > /dev/null");
    const double baseline = copySeconds + SecondsSince(start);

    // Roll the whole update back: the journal holds every change.
    double rollbackSeconds = 0;
    {
        LogToFile log(root + "/bench.log");
        start = Clock::now();
        std::string rolledBack = manifest.performRollback();
        rollbackSeconds = SecondsSince(start);
        if (rolledBack != kUpdateResultSuccessful) std::printf("rollback result: %s\n", rolledBack.c_str());
    }

    // The same update once more, with the PATCH files already patched: no patch tool starts.
    fs::remove_all(root);
    Update noTool = Generate(root, entries, true);
    ProcessManifest again(noTool.manifest, noTool.payload, noTool.app, "/usr/bin");
    std::string againResult;
    const double noToolSeconds = TimedApply(again, noTool, againResult);

    std::printf("entries: %d, apply result: %s\n", entries, result.c_str());
    std::printf("baseline (cp payload + md5sum touched): %.3f s\n", baseline);
    std::printf("apply:    %.3f s  ratio %.2f (goal <= 3)\n", applySeconds, applySeconds / baseline);
    std::printf("  the same with no patch tool started (%d PATCH entries already patched): %.3f s  ratio %.2f\n",
                entries / 5, noToolSeconds, noToolSeconds / baseline);
    std::printf("rollback: %.3f s  ratio %.2f\n", rollbackSeconds, rollbackSeconds / baseline);
    fs::remove_all(root);
}

// The cost of appending one journal entry to a journal that already holds state.range(0).
void BM_JournalAppend(benchmark::State& state) {
    const std::string path = (fs::temp_directory_path() / "zelvan-bench-journal.xml").string();
    fs::remove(path);
    RollBackJournalFile journal(path);
    FileOperationInfo entry;
    entry.operation = "OVERWRITE";
    entry.objectName = "123-SomeFile.dat";
    entry.destinationPath = "/Applications/Bench.app/Contents/Resources/d42/f123456";
    entry.beforePatch = entry.afterPatch = std::string(32, 'a');
    for (int64_t i = 0; i < state.range(0); ++i) journal.appendFile(entry);
    for (auto _ : state) benchmark::DoNotOptimize(journal.appendFile(entry));
    fs::remove(path);
}
BENCHMARK(BM_JournalAppend)->Arg(0)->Arg(10000)->Iterations(1000);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char* entries = std::getenv("BENCH_ENTRIES");
    CompareWithCopyAndDigest(entries ? std::atoi(entries) : 10000);
    return 0;
}
