// The blue-noise pattern's construction: void-and-cluster on a 64x64 torus.
// make_blue_noise.cpp runs it at build time and writes the ranks as a table
// that the core compiles (dither_patterns.cpp); the tests compare the two.
// Doubles with + - * only, no library functions: the same ranks wherever it
// is built (with -ffp-contract=off, as the core).
#ifndef TONEMILL_BLUE_NOISE_CONSTRUCTION_H
#define TONEMILL_BLUE_NOISE_CONSTRUCTION_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace blue_noise {

// Void-and-cluster on a 64x64 torus with a Gaussian filter of sigma 1.5.
constexpr std::size_t noise_size = 64;
constexpr std::size_t noise_cells = noise_size * noise_size;
// exp(-1 / (2 * 1.5^2)), written out so that the pattern uses no exp():
// the filter between cells dx and dy apart is noise_decay^(dx^2 + dy^2).
constexpr double noise_decay = 0.80073740291680804;
// The first pattern holds a tenth of the cells.
constexpr std::size_t noise_seed_points = noise_cells / 10;

struct energy_field {
    std::array<double, noise_size> along{};  // along[d] = noise_decay^(d^2), d the torus distance
    std::vector<double> energy = std::vector<double>(noise_cells, 0.0);
    std::vector<unsigned char> on = std::vector<unsigned char>(noise_cells, 0);

    energy_field()
    {
        for (std::size_t d = 0; d < noise_size; ++d) {
            std::size_t t = d < noise_size - d ? d : noise_size - d;
            double value = 1.0;
            for (std::size_t k = 0; k < t * t; ++k) {
                value *= noise_decay;
            }
            along[d] = value;
        }
    }

    void set(std::size_t cell, bool value)
    {
        on[cell] = value ? 1 : 0;
        const double sign = value ? 1.0 : -1.0;
        const std::size_t x0 = cell % noise_size;
        const std::size_t y0 = cell / noise_size;
        for (std::size_t y = 0; y < noise_size; ++y) {
            const double dy = sign * along[(y + noise_size - y0) % noise_size];
            for (std::size_t x = 0; x < noise_size; ++x) {
                energy[y * noise_size + x] += dy * along[(x + noise_size - x0) % noise_size];
            }
        }
    }

    // The set cell with the most energy (the tightest cluster), or the unset
    // cell with the least (the largest void); the first on a tie.
    std::size_t extreme(bool of_set) const
    {
        std::size_t best = noise_cells;
        for (std::size_t cell = 0; cell < noise_cells; ++cell) {
            if ((on[cell] != 0) != of_set) {
                continue;
            }
            if (best == noise_cells || (of_set ? energy[cell] > energy[best] : energy[cell] < energy[best])) {
                best = cell;
            }
        }
        return best;
    }
};

inline std::vector<unsigned short> make_blue_noise()
{
    // A first pattern from a fixed linear congruential sequence.
    energy_field field;
    std::uint32_t state = 12345;
    for (std::size_t placed = 0; placed < noise_seed_points;) {
        state = state * 1664525u + 1013904223u;
        std::size_t cell = (state >> 8) % noise_cells;
        if (field.on[cell] == 0) {
            field.set(cell, true);
            ++placed;
        }
    }
    // Move the tightest cluster's point into the largest void until it
    // would go back where it came from.
    for (std::size_t round = 0; round < noise_cells; ++round) {
        std::size_t cluster = field.extreme(true);
        field.set(cluster, false);
        std::size_t gap = field.extreme(false);
        field.set(gap, true);
        if (gap == cluster) {
            break;
        }
    }
    std::vector<unsigned short> ranks(noise_cells, 0);
    // Ranks below the first pattern's: take away its tightest clusters.
    energy_field removing = field;
    for (std::size_t rank = noise_seed_points; rank-- > 0;) {
        std::size_t cluster = removing.extreme(true);
        removing.set(cluster, false);
        ranks[cluster] = static_cast<unsigned short>(rank);
    }
    // Ranks above: fill the largest voids until every cell is set.
    for (std::size_t rank = noise_seed_points; rank < noise_cells; ++rank) {
        std::size_t gap = field.extreme(false);
        field.set(gap, true);
        ranks[gap] = static_cast<unsigned short>(rank);
    }
    return ranks;
}

}  // namespace blue_noise

#endif
