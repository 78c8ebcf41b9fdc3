// The EXIF orientation, read from an EXIF block (exif_orientation.h).
#include "exif_orientation.h"

#include <cstdint>
#include <cstring>

unsigned exif_orientation(const std::vector<unsigned char>& exif)
{
    // Some writers put "Exif\0\0" in front, as in a JPEG.
    std::size_t base = exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0 ? 6 : 0;
    if (exif.size() < base + 8) {
        return 0;
    }
    const unsigned char* t = exif.data() + base;
    const std::size_t size = exif.size() - base;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M')) {
        return 0;
    }
    auto u16 = [little](const unsigned char* p) { return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; };
    auto u32 = [&](const unsigned char* p) {
        return little ? std::uint32_t(u16(p)) | std::uint32_t(u16(p + 2)) << 16
                      : std::uint32_t(u16(p)) << 16 | std::uint32_t(u16(p + 2));
    };
    // A TIFF header whose number is not 42 is no EXIF block: nothing turns.
    constexpr unsigned tiff_magic = 42;
    if (static_cast<unsigned>(u16(t + 2)) != tiff_magic) {
        return 1;
    }
    const std::uint32_t directory = u32(t + 4);
    if (directory > size - 2) {
        return 0;
    }
    const unsigned entries = static_cast<unsigned>(u16(t + directory));
    constexpr unsigned orientation_tag = 0x0112, short_type = 3, entry_size = 12;
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t at = directory + 2 + std::size_t{i} * entry_size;
        if (at + entry_size > size) {
            return 0;
        }
        if (static_cast<unsigned>(u16(t + at)) == orientation_tag) {
            if (static_cast<unsigned>(u16(t + at + 2)) != short_type) {
                return 0;
            }
            // A value outside 1 to 8 names no turn: upright.
            const unsigned value = static_cast<unsigned>(u16(t + at + 8));
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

