// The host's row exchange for a 1000 × 1000 RGB image, interleaved and planar.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/Transfer.h"

namespace {

void BM_Exchange(benchmark::State& state) {
    bool planar = state.range(0) != 0;
    host::Image image;
    image.rows = image.columns = 1000;
    image.planeCount = 3;
    image.allocate();
    // Interleaved steps 3 bytes per column and 3000 per row. Planar steps 1 per column, 1000 per
    // row and 1,000,000 per plane.
    host::TransferSpec transfer{
        0, 0, 1000, 1000, 0, 2, planar ? 1 : 3, planar ? 1000 : 3000, planar ? 1000000 : 1, {2, 1, 0, 3}};
    // 3,000,000 bytes is 1000 × 1000 × 3, which holds the image in either layout.
    std::vector<char> buffer(3000000);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            host::Exchange(image, transfer, buffer.data(), buffer.size(), host::Direction::IntoBuffer));
    state.SetBytesProcessed(state.iterations() * 3000000);
}
BENCHMARK(BM_Exchange)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
