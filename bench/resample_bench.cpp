// The resamplers alone, on pictures of noise the size of the speed
// benchmark's batch JPEGs and its 12-megapixel one: rows 16 at a call into
// screen_resampler, as RGB and as RGBA, and columns into column_resampler,
// as a picture stored on its side gives them. As from a decoder, the rows
// (or columns) come from one small buffer, in the cache, given again and
// again. Counters: picture pixels a second ("items_per_second").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "resample.h"
#include "resample_turned.h"

namespace {

std::vector<unsigned char> noise(std::size_t bytes)
{
    std::vector<unsigned char> pixels(bytes);
    std::uint32_t state = 1;
    for (unsigned char& byte : pixels) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 16);
    }
    return pixels;
}

void BM_Rows(benchmark::State& state)
{
    const auto width = static_cast<std::size_t>(state.range(0));
    const auto height = static_cast<std::size_t>(state.range(1));
    const auto channels = static_cast<std::size_t>(state.range(2));
    const std::vector<unsigned char> rows = noise(16 * width * channels);
    const frame_layout layout = frame_picture(width, height, framing::letterbox);
    linear_screen light{};
    for (auto _ : state) {
        screen_resampler resampler(width, channels, height, layout, light);
        for (std::size_t y = 0; y < height; y += 16) {
            resampler.add_rows(rows.data(), std::min<std::size_t>(16, height - y));
        }
        resampler.finish();
        benchmark::DoNotOptimize(light.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * width * height));
}

void BM_Columns(benchmark::State& state)
{
    const auto width = static_cast<std::size_t>(state.range(0));
    const auto height = static_cast<std::size_t>(state.range(1));
    const std::size_t channels = 3;
    const std::vector<unsigned char> columns = noise(16 * height * channels);
    const frame_layout layout = frame_picture(width, height, framing::letterbox);
    linear_screen light{};
    for (auto _ : state) {
        column_resampler resampler(width, channels, height, layout, light, 1.0, column_order::from_left);
        for (std::size_t x = 0; x < width; ++x) {
            resampler.add_column(columns.data() + x % 16 * height * channels, false);
        }
        resampler.finish();
        benchmark::DoNotOptimize(light.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * width * height));
}

}  // namespace

BENCHMARK(BM_Rows)->Args({866, 577, 3})->Args({2086, 1391, 3})->Args({2740, 1827, 3})->Args({4000, 3000, 3})
    ->Args({2086, 1391, 4})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Columns)->Args({2086, 1391})->Args({4000, 3000})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
