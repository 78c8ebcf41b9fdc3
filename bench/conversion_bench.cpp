// The conversion work in memory, on a shipped example picture: the level map
// from the packed pixels (make_level_map), and the 3072 bytes of the three bit
// planes (plane_byte). No file is written.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "bitmap_reader.h"
#include "level_map.h"
#include "calc_file.h"
#include "picture.h"

namespace {

struct example_picture {
    std::vector<unsigned char> packed_image = std::vector<unsigned char>(packed_image_size);
    std::vector<unsigned char> level_map = std::vector<unsigned char>(level_map_size);
    palette_entry palette_table[palette_size];

    example_picture()
    {
        read_bitmap(TONEMILL_EXAMPLE, packed_image.data(), level_map.data(), palette_table);
        // The level map for the plane benchmark, made once.
        auto* packed = new unsigned char[packed_image_size];
        std::memcpy(packed, packed_image.data(), packed_image_size);
        make_level_map(packed, palette_table, level_map.data());
    }
};

const example_picture& picture()
{
    static const example_picture loaded;
    return loaded;
}

void BM_MakeLevelMap(benchmark::State& state)
{
    const example_picture& p = picture();
    std::vector<unsigned char> level_map(level_map_size);
    for (auto _ : state) {
        // make_level_map releases packed_image, as the program's first stage
        // does, so each pass works on a fresh copy (one 4096-byte new[] and copy).
        auto* packed = new unsigned char[packed_image_size];
        std::memcpy(packed, p.packed_image.data(), packed_image_size);
        make_level_map(packed, p.palette_table, level_map.data());
        benchmark::DoNotOptimize(level_map.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * packed_image_size);
}
BENCHMARK(BM_MakeLevelMap);

void BM_PlaneBytes(benchmark::State& state)
{
    const example_picture& p = picture();
    std::array<unsigned char, ti85::plane_count * ti85::plane_size> planes{};
    for (auto _ : state) {
        std::size_t at = 0;
        for (unsigned char mask : ti85::plane_masks) {
            for (std::size_t i = 0; i < ti85::plane_size; ++i) {
                planes[at++] = plane_byte(p.level_map.data(), mask, i);
            }
        }
        benchmark::DoNotOptimize(planes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * planes.size());
}
BENCHMARK(BM_PlaneBytes);

}  // namespace

BENCHMARK_MAIN();
