// The BMP reader and writer in memory, on the images of the whole-process comparison:
// 4000 x 3000 at 24 bits and an 8-bit run-length one.
#include <benchmark/benchmark.h>

#include "plugins/bmp-format/BmpMemoryHost.h"

namespace {

// Fills rowBytes × rows bytes. The value is constant over blocks of 64 bytes by 48 rows, with a
// one-step bump where (x + y) % 97 is 0. For example, x 130 and y 50 give 2·7 + 1·13 = 27.
bmp::HostImage Photo(uint16_t mode, int planes) {
    bmp::HostImage image;
    image.mode = mode;
    image.columns = 4000;
    image.rows = 3000;
    image.planeCount = planes;
    image.pixels.resize(size_t(image.rowBytes()) * size_t(image.rows));
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.rowBytes(); ++x) {
            // Flat areas with some detail: runs for the encoder, literals at the edges.
            image.pixels[size_t(y) * size_t(image.rowBytes()) + size_t(x)] =
                uint8_t(((x / 64) * 7 + (y / 48) * 13 + ((x + y) % 97 == 0)) & 0xFF);
        }
    }
    // Starts from identity tables, then sets red entry 255 to 1, so the three tables differ in one
    // entry.
    for (int i = 0; i < 256; ++i) image.lutRed[i] = image.lutGreen[i] = image.lutBlue[i] = uint8_t(i);
    image.lutRed[255] = 1;
    return image;
}

void Encode(benchmark::State& state, uint16_t mode, int planes, bmp::WriteOptions options) {
    const bmp::HostImage image = Photo(mode, planes);
    // The image is built before the loop, so only EncodeBmp is timed.
    for (auto _ : state) benchmark::DoNotOptimize(bmp::EncodeBmp(image, options).file.data());
    // The byte rate is the in-memory pixel buffer per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.pixels.size()));
}

void Decode(benchmark::State& state, uint16_t mode, int planes, bmp::WriteOptions options) {
    // The input is encoded once with the same options, so each layout is read back from its own
    // encoding.
    const std::vector<uint8_t> file = bmp::EncodeBmp(Photo(mode, planes), options).file;
    for (auto _ : state) benchmark::DoNotOptimize(bmp::DecodeBmp(file).image.pixels.data());
    // Counts unpadded pixel bytes. The 24-bit case gives 4000·3000·3, which is 36,000,000 per
    // iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * 4000 * 3000 * planes);
}

void BM_Write24(benchmark::State& s) {
    Encode(s, kModeRGB, 3, {bmp::kLayout24, false, false, false});
}
void BM_Read24(benchmark::State& s) {
    Decode(s, kModeRGB, 3, {bmp::kLayout24, false, false, false});
}
void BM_WriteRle8(benchmark::State& s) {
    // The run-length case differs from the 24-bit one only in the layout, the true second option
    // and a one-plane indexed image.
    Encode(s, kModeIndexed, 1, {bmp::kLayout8, true, false, false});
}
void BM_ReadRle8(benchmark::State& s) {
    Decode(s, kModeIndexed, 1, {bmp::kLayout8, true, false, false});
}

BENCHMARK(BM_Write24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRle8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRle8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
