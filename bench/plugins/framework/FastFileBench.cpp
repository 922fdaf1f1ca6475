// Buffered reads through FastFile against plain pread() of the same sizes, on an 8 MB file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/carbon/Files.h"
#include "plugins/framework/FastFile.h"

namespace {

// 8 << 20 is 8,388,608 bytes.
constexpr SInt32 kFileSize = 8 << 20;

const std::string& BenchFile() {
    // The file is written once per process, on the first call, as eight 1 MiB blocks of 'x'. The
    // process id in the name keeps concurrent runs apart.
    static const std::string path = [] {
        std::string p = "/tmp/fastfile-bench-" + std::to_string(getpid());
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::vector<char> block(1 << 20, 'x');
        for (int i = 0; i < kFileSize / (1 << 20); ++i) std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

void BM_FastRead(benchmark::State& state) {
    SInt16 refNum = 0;
    // The data fork is opened once. Each iteration opens a FastFile on it and reads until FastRead
    // stops returning noErr, which ends the pass.
    FSOpenDataFork(BenchFile().c_str(), fsRdPerm, &refNum);
    std::vector<char> buffer(std::size_t(state.range(0)));
    for (auto _ : state) {
        FastFile* file = FastOpen(refNum, 0);
        SInt32 count = SInt32(buffer.size());
        while (FastRead(file, &count, buffer.data()) == noErr) count = SInt32(buffer.size());
        FastClose(file);
    }
    FSClose(refNum);
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
// The 1- and 4-byte reads show the per-call cost of buffering, and 3000 is the size shared with
// BM_PlainRead. Wall time is used because the work is file I/O.
BENCHMARK(BM_FastRead)->Arg(1)->Arg(4)->Arg(3000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
    int fd = open(BenchFile().c_str(), O_RDONLY);
    std::vector<char> buffer(std::size_t(state.range(0)));
    for (auto _ : state) {
        off_t at = 0;
        ssize_t n;
        while ((n = pread(fd, buffer.data(), buffer.size(), at)) > 0) at += n;
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_PlainRead)->Arg(3000)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
