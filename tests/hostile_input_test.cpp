// tonemill-fit end to end on inputs made to hurt it: files that only look
// like pictures, damaged pictures, endless devices and FIFOs. Each is
// refused (or read) with one line, leaves nothing behind in its folder or in
// TMPDIR, and stays within a bound on memory, read from the process itself.
// Then pictures turned by their EXIF orientation, which must never go
// through a temporary file.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace {

constexpr long mib = 1024;  // ru_maxrss is in KiB

struct measured_run {
    run_result run;
    long max_rss_kib = 0;
};

// Runs tonemill-fit through run_program in a child process of its own,
// which then asks getrusage for its children's peak resident set: that of
// tonemill-fit alone. A limit on its address space, in KiB, when given (as
// the shell's ulimit -v sets it).
measured_run run_fit_measured(const fs::path& dir, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, rlim_t address_space_kib = 0)
{
    int report[2];
    if (pipe(report) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        if (address_space_kib != 0) {
            const rlimit limit{address_space_kib * 1024, address_space_kib * 1024};
            setrlimit(RLIMIT_AS, &limit);
        }
        run_result run = run_program(FIT_BINARY, dir, args, std::nullopt, env);
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        std::string text = std::to_string(run.status) + " " + std::to_string(usage.ru_maxrss) + " " +
                           std::to_string(run.out.size()) + "\n" + run.out + run.err;
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t wrote = write(report[1], text.data() + done, text.size() - done);
            if (wrote <= 0) {
                _exit(1);
            }
            done += static_cast<std::size_t>(wrote);
        }
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char block[4096];
    ssize_t got;
    while ((got = read(report[0], block, sizeof block)) > 0) {
        text.append(block, static_cast<std::size_t>(got));
    }
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    measured_run result;
    std::size_t out_size = 0;
    std::size_t line_end = text.find('\n');
    if (line_end == std::string::npos ||
        std::sscanf(text.c_str(), "%d %ld %zu", &result.run.status, &result.max_rss_kib, &out_size) != 3) {
        throw std::runtime_error("the measuring child gave no report");
    }
    result.run.out = text.substr(line_end + 1, out_size);
    result.run.err = text.substr(line_end + 1 + out_size);
    return result;
}

// A FIFO at path with a writer process on its other end that writes head,
// then (when endless) zeros until the reader goes or 1 GiB is written.
pid_t fifo_with_writer(const fs::path& path, const bytes& head, bool endless)
{
    if (mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
    const std::vector<unsigned char> zeros(1 << 16, 0);
    pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0 || write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
            _exit(1);
        }
        for (int i = 0; endless && i < (1 << 14); ++i) {
            if (write(fd, zeros.data(), zeros.size()) <= 0) {
                break;
            }
        }
        _exit(0);
    }
    return pid;
}

void reap(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::set<std::string> entries(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

const std::string not_read_here = "not a picture in a format read here (PNG, JPEG, WebP, GIF, TIFF, BMP)";

TEST(HostileInput, EachIsRefusedOrReadWithOneLineWithinBoundedMemory)
{
    const fs::path hostile = fixture("hostile");
    const bytes png = read_file(fixture("fit") / "bands-even.png");
    auto copy = [&](const char* name) {
        return [=](const fs::path& to) {
            fs::copy_file(hostile / name, to);
            return pid_t{-1};
        };
    };
    auto write_bytes = [](const bytes& content) {
        return [=](const fs::path& to) {
            write_file(to, content);
            return pid_t{-1};
        };
    };
    const std::string bm_text = "BMP notes: a BMP file starts with a 14-byte file header, then the information header.\n";
    auto write_text = [&](const std::string& text) { return write_bytes(bytes(text.begin(), text.end())); };
    bytes png_then_jpeg(png.begin(), png.begin() + 8);
    const bytes jpeg = read_file(fixture("fit") / "bands-even-gray.jpg");
    png_then_jpeg.insert(png_then_jpeg.end(), jpeg.begin(), jpeg.end());
    const struct {
        const char* name;
        std::function<pid_t(const fs::path&)> make;  // the picture, and a writer to reap
        std::string err;  // the whole line after "Unable to read picture NAME: ", or its start
        bool whole_line;
        long max_rss_kib;
    } rows[] = {
        // 32 bytes claiming a 10000x10000 frame with no data: libvips would
        // show it as a white picture and take 700 MB doing so.
        {"frame-missing.gif", copy("frame-missing.gif"),
         "it is damaged or cut short: its first frame ends after 0 of its 10000x10000 pixels", true, 64 * mib},
        // LZW code sizes outside 2 to 8, the second with index 300 in an
        // all-white table: damage, never white.
        {"code-size-1.gif", copy("code-size-1.gif"),
         "it is damaged or cut short: its first frame has an LZW code size of 1", true, 64 * mib},
        {"code-size-9.gif", copy("code-size-9.gif"),
         "it is damaged or cut short: its first frame has an LZW code size of 9", true, 64 * mib},
        // Text that libvips' matrix and CSV loaders would read as pictures.
        {"matrix.txt", copy("matrix.txt"), not_read_here, true, 64 * mib},
        {"numbers.csv", copy("numbers.csv"), not_read_here, true, 64 * mib},
        // Recognised and named, with what to do.
        {"picture.heic", copy("picture.heic"),
         "it is a picture in HEIF (HEIC), a format not read here: save it as JPEG or PNG first", true, 64 * mib},
        {"picture.avif", copy("picture.avif"),
         "it is a picture in AVIF, a format not read here: save it as JPEG or PNG first", true, 64 * mib},
        // "BM" is not enough for a BMP: text that starts so is no picture,
        // from a file, and from a pipe with no end, refused at its first bytes.
        {"notes.txt", write_text(bm_text), not_read_here, true, 64 * mib},
        {"endless-notes.bmp", [&](const fs::path& to) { return fifo_with_writer(to, bytes(bm_text.begin(), bm_text.end()), true); },
         not_read_here, true, 64 * mib},
        // A PNG's signature followed by a JPEG.
        {"jpeg-inside.png", write_bytes(png_then_jpeg),
         "it is damaged or cut short: its first chunk is not the PNG header (IHDR)", true, 64 * mib},
        {"cut.tif", copy("cut.tif"), "it is damaged or cut short: ", false, 64 * mib},
        {"side-too-long.png", copy("side-too-long.png"),
         "the picture is 1x100000000 pixels, and a side of more than 10000000 pixels is not read here", true, 64 * mib},
        // An endless device: no picture's signature, so refused at its first bytes.
        {"zero.png",
         [](const fs::path& to) {
             fs::create_symlink("/dev/zero", to);
             return pid_t{-1};
         },
         not_read_here, true, 64 * mib},
        // A PNG's signature and then no end: read up to the cap and no further.
        {"endless.png", [&](const fs::path& to) { return fifo_with_writer(to, bytes(png.begin(), png.begin() + 8), true); },
         "it is larger than any picture read here (more than 256 MiB)", true, 256 * mib + 64 * mib},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        temp_dir dir;
        fs::create_directory(dir.path / "tmp");
        pid_t writer = row.make(dir.path / row.name);
        std::set<std::string> before = entries(dir.path);

        measured_run measured =
            run_fit_measured(dir.path, {row.name, "out.bmp"}, {"TMPDIR=" + (dir.path / "tmp").string()});
        reap(writer);
        const std::string start = "Unable to read picture " + std::string(row.name) + ": " + row.err;
        if (row.whole_line) {
            EXPECT_EQ(measured.run.err, start + "\n");
        } else {
            EXPECT_EQ(measured.run.err.compare(0, start.size(), start), 0) << measured.run.err;
            EXPECT_EQ(measured.run.err.find('\n'), measured.run.err.size() - 1) << measured.run.err;
        }
        EXPECT_EQ(measured.run.out, "");
        EXPECT_EQ(measured.run.status, 1);
        EXPECT_EQ(entries(dir.path), before);
        EXPECT_TRUE(fs::is_empty(dir.path / "tmp"));
#ifndef TONEMILL_SANITIZED
        // AddressSanitizer's shadow memory and quarantine would be counted too.
        EXPECT_LE(measured.max_rss_kib, row.max_rss_kib);
#endif
    }
}

// A 1x1 TIFF followed by 10^5 more directories: only the first is read, so
// the chain costs nothing, even in an address space of 200 MB, where
// libvips walking the whole of it ended the process in glib (status 134).
TEST(HostileInput, LongChainOfTiffDirectoriesIsNotWalked)
{
    temp_dir dir;
    write_file(dir.path / "chain.tif", tiff_directory_chain(100000, 255));
#ifdef TONEMILL_SANITIZED
    // AddressSanitizer reserves far more address space than that.
    const rlim_t address_space_kib = 0;
#else
    const rlim_t address_space_kib = 200000;
#endif
    measured_run measured = run_fit_measured(dir.path, {"chain.tif", "out.bmp"}, {}, address_space_kib);
    EXPECT_EQ(measured.run.err, "");
    EXPECT_EQ(measured.run.out, "out.bmp written ok (every pixel is level 0).\n");
    EXPECT_EQ(measured.run.status, 0);
#ifndef TONEMILL_SANITIZED
    EXPECT_LE(measured.max_rss_kib, 64 * mib);
#endif
}

TEST(HostileInput, FifoCarryingAPictureIsReadOnce)
{
    // Read from a FIFO, the picture must come out as it does from a file:
    // eight bands, level 0 on the left.
    temp_dir dir;
    pid_t writer = fifo_with_writer(dir.path / "pipe.png", read_file(fixture("fit") / "bands-even.png"), false);
    measured_run measured = run_fit_measured(dir.path, {"--calc", "pipe.png"}, {});
    reap(writer);
    EXPECT_EQ(measured.run.err, "");
    EXPECT_EQ(measured.run.out, "Velmora.85s written ok.\n");
    ASSERT_EQ(measured.run.status, 0);
    std::vector<int> levels = decode_levels(read_file(dir.path / "Velmora.85s"));
    for (int i = 0; i < 8192; ++i) {
        ASSERT_EQ(levels[i], i % 128 / 16) << "pixel " << i;
    }
}

// ---- turned pictures ----

// An EXIF block holding one entry, the orientation: a big-endian TIFF
// header, an IFD of one entry (tag 0x0112, SHORT, 1 value) and no next IFD.
bytes exif_orientation(int orientation)
{
    return {'M', 'M', 0, 42, 0, 0, 0, 8,                 // TIFF header, IFD at 8
            0, 1,                                         // one entry
            0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<unsigned char>(orientation), 0, 0,
            0, 0, 0, 0};                                  // no next IFD
}

// The JPEG with an APP1 Exif segment after its start-of-image marker.
bytes jpeg_with_orientation(const bytes& jpeg, int orientation)
{
    bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    bytes tiff = exif_orientation(orientation);
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    const std::size_t length = exif.size() + 2;
    bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, 0xE1, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)});
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The PNG with an eXIf chunk after its IHDR chunk (8 + 25 bytes in).
bytes png_with_orientation(const bytes& png, int orientation)
{
    const std::size_t after_ihdr = 8 + 25;
    bytes chunk;
    bytes tiff = exif_orientation(orientation);
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk.push_back(static_cast<unsigned char>(tiff.size() >> shift));
    }
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    std::uint32_t crc = png_crc(chunk.data() + 4, chunk.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk.push_back(static_cast<unsigned char>(crc >> shift));
    }
    bytes out = png;
    out.insert(out.begin() + after_ihdr, chunk.begin(), chunk.end());
    return out;
}

TEST(HostileInput, TurnedPicturesGoThroughNoTemporaryFile)
{
    // 6000x6000 decodes to 108 MB, more than libvips keeps in memory when a
    // picture is asked for in any order: it would go to a file in TMPDIR.
    // Upside down (3) or on its side (6, 8), it is summed into the screen as
    // its stored rows come, so it is never held whole either: well within
    // the 64 MiB of a streamed picture. The same for a picture turned by
    // --rotate, with its EXIF turn or without.
    if (std::system("convert -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    temp_dir made;
    const std::string flat = "-size 6000x6000 xc:'rgb(109,109,109)' -strip ";
    ASSERT_EQ(std::system(("convert " + flat + "-quality 50 " + (made.path / "flat.jpg").string() + " && convert " +
                           flat + "PNG24:" + (made.path / "flat.png").string())
                              .c_str()),
              0);
    const struct {
        std::string name;
        bytes file;
        const char* rotate;
    } rows[] = {
        {"turned-6.jpg", jpeg_with_orientation(read_file(made.path / "flat.jpg"), 6), nullptr},
        {"turned-3.jpg", jpeg_with_orientation(read_file(made.path / "flat.jpg"), 3), nullptr},
        {"turned-8.jpg", jpeg_with_orientation(read_file(made.path / "flat.jpg"), 8), nullptr},
        {"turned-6.png", png_with_orientation(read_file(made.path / "flat.png"), 6), nullptr},
        {"flat.jpg", read_file(made.path / "flat.jpg"), "90"},
        {"flat.png", read_file(made.path / "flat.png"), "270"},
        {"turned-6.jpg", jpeg_with_orientation(read_file(made.path / "flat.jpg"), 6), "90"},
        {"turned-8.jpg", jpeg_with_orientation(read_file(made.path / "flat.jpg"), 8), "180"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name + (row.rotate ? std::string(" --rotate ") + row.rotate : ""));
        std::vector<std::string> args = {"--calc", "--dither", "dbs", row.name};
        if (row.rotate != nullptr) {
            args.insert(args.begin(), {"--rotate", row.rotate});
        }
        // TMPDIR an empty folder that must stay empty, and then a folder
        // that doesn't exist, where any temporary file would fail the run.
        for (const char* tmp : {"tmp", "missing"}) {
            temp_dir dir;
            fs::create_directory(dir.path / "tmp");
            write_file(dir.path / row.name, row.file);
            // dbs named: the success line here is that dither's on this gray.
            measured_run measured = run_fit_measured(dir.path, args, {"TMPDIR=" + (dir.path / tmp).string()});
            EXPECT_EQ(measured.run.err, "");
            EXPECT_EQ(measured.run.out, "Velmora.85s written ok.\n");
            EXPECT_EQ(measured.run.status, 0);
            EXPECT_TRUE(fs::is_empty(dir.path / "tmp"));
#ifndef TONEMILL_SANITIZED
            EXPECT_LE(measured.max_rss_kib, 64 * mib);
#endif
            // Turned upright it is still square: letterboxed to columns 32 to 95, level 4.
            std::vector<int> levels = decode_levels(read_file(dir.path / "Velmora.85s"));
            ASSERT_EQ(levels.size(), 8192u);
            EXPECT_EQ(levels[10 * 128 + 64], 4);
            EXPECT_EQ(levels[10 * 128 + 10], 0);
        }
    }
}

}  // namespace

namespace {

// ---- memory ----

// Pictures made by libvips' own program at their full size: a loader that
// runs out of memory says so, and is never taken for a damaged picture; and
// a picture that would be held past the budget is refused before decoding.
TEST(HostileInput, MemoryRunningOutIsNotDamage)
{
#ifdef TONEMILL_SANITIZED
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the limit leaves";
#endif
    if (std::system("vips --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "libvips' vips program is not installed";
    }
    temp_dir dir;
    // Held whole, within the budget: 8000x8000 RGB is 183 MiB as an
    // interlaced PNG, and 183 MiB of a progressive 4:2:0 JPEG's coefficients.
    const std::string black = "vips black " + dir.path.string();
    ASSERT_EQ(std::system((black + "/held.png[interlace] 8000 8000 --bands 3 && " + black +
                           "/held.jpg[interlace] 8000 8000 --bands 3 && " + black +
                           "/tiles.tif[tile,tile-width=4096,tile-height=4096,compression=deflate] 10000 10000 --bands 3")
                              .c_str()),
              0);
    // Under a limit of address space (146 MiB) that leaves less than that.
    for (const char* name : {"held.png", "held.jpg"}) {
        SCOPED_TRACE(name);
        run_result run = run_program("/bin/sh", dir.path,
                                     {"-c", "ulimit -v 150000 && exec \"$0\" --calc \"$1\"", FIT_BINARY, name});
        const std::string start = "Unable to read picture " + std::string(name) + ": there was not enough memory to decode it (";
        EXPECT_EQ(run.err.compare(0, start.size(), start), 0) << run.err;
        EXPECT_NE(run.err.find("); the picture is not damaged: free some memory or raise the memory limit (ulimit -v)\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_EQ(run.status, 1);
    }
    // Two rows of three 4096x4096 RGB tiles: 288 MiB, refused at once.
    measured_run measured = run_fit_measured(dir.path, {"--calc", "tiles.tif"}, {});
    EXPECT_EQ(measured.run.err, "Unable to read picture tiles.tif: reading it would take 288 MiB held in memory (a TIFF's "
                                "rows of 4096x4096 tiles), more than the 256 MiB allowed; save it as a TIFF in strips or "
                                "in smaller tiles\n");
    EXPECT_EQ(measured.run.status, 1);
    EXPECT_LE(measured.max_rss_kib, 64 * mib);
}

// Very wide pictures read straight from the system's libraries hold a few
// rows however wide they are, within 64 MiB: a 65495x1525 baseline JPEG from
// libjpeg (libvips' pipeline kept 177 MiB of rows) and a 982500x100 PNG, too
// wide for libvips' strips, a row at a time from libpng (593 MiB).
TEST(HostileInput, WidePicturesAreReadInAFewRows)
{
    struct wide_case {
        const char* name;
        const char* size;  // vips black's width and height
    };
    std::vector<wide_case> cases;
#ifdef TONEMILL_DIRECT_JPEG
    cases.push_back({"wide.jpg", "65495 1525"});
#endif
#ifdef TONEMILL_DIRECT_PNG
    cases.push_back({"wide.png", "982500 100"});
#endif
    if (cases.empty()) {
        GTEST_SKIP() << "JPEG and PNG are read through libvips in this build";
    }
    if (std::system("vips --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "libvips' vips program is not installed";
    }
    temp_dir dir;
    for (const wide_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string make = "vips black " + (dir.path / c.name).string() + " " + c.size + " --bands 3";
        ASSERT_EQ(std::system(make.c_str()), 0);
        measured_run measured = run_fit_measured(dir.path, {"--calc", c.name}, {});
        EXPECT_EQ(measured.run.err, "");
        EXPECT_EQ(measured.run.status, 0);
#ifndef TONEMILL_SANITIZED
        EXPECT_LE(measured.max_rss_kib, 64 * mib);
#endif
    }
}

// An interlaced GIF's rows are summed in the order of its passes: a
// 10000x10000 one (its indices alone are 95 MiB) within 64 MiB.
TEST(HostileInput, AnInterlacedGifIsNotHeld)
{
    if (std::system("vips --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "libvips' vips program is not installed";
    }
    temp_dir dir;
    const std::string made = (dir.path / "black.v").string();
    ASSERT_EQ(std::system(("vips black " + made + " 10000 10000 && vips gifsave " + made + " " +
                           (dir.path / "interlaced.gif").string() + " --bitdepth 1 --interlace && rm " + made)
                              .c_str()),
              0);
    measured_run measured = run_fit_measured(dir.path, {"--calc", "interlaced.gif"}, {});
    EXPECT_EQ(measured.run.err, "");
    EXPECT_EQ(measured.run.status, 0);
    std::vector<int> levels = decode_levels(read_file(dir.path / "Velmora.85s"));
    ASSERT_EQ(levels.size(), 8192u);
    EXPECT_EQ(levels[32 * 128 + 64], 7);  // black, letterboxed in the middle
    EXPECT_EQ(levels[32 * 128 + 10], 0);  // the white bars
#ifndef TONEMILL_SANITIZED
    EXPECT_LE(measured.max_rss_kib, 64 * mib);
#endif
}

}  // namespace

namespace {

// A BMP has no longest side: a 100000000x1 RLE8 picture (785 KB of runs of
// 255 pixels, black and white in turn) is read and summed a piece of its row
// at a time, never held (its row alone is 400 MB as RGBA).
TEST(HostileInput, AVeryWideBmpIsReadInPieces)
{
    constexpr std::uint32_t width = 100'000'000;
    bytes runs;
    for (std::uint32_t x = 0, i = 0; x < width; ++i) {
        const std::uint32_t n = std::min<std::uint32_t>(255, width - x);
        runs.insert(runs.end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(i % 2)});
        x += n;
    }
    runs.insert(runs.end(), {0, 1});  // end of picture
    // The file header (14 bytes), a 40-byte information header, 2 colours.
    const std::uint32_t offset = 14 + 40 + 8;
    bytes file = {'B', 'M'};
    auto put32 = [&file](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            file.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    };
    auto put16 = [&file](std::uint32_t v) {
        file.insert(file.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
    };
    put32(offset + static_cast<std::uint32_t>(runs.size()));
    put32(0);
    put32(offset);
    put32(40);
    put32(width);
    put32(1);
    put16(1);
    put16(8);
    put32(1);  // RLE8
    put32(static_cast<std::uint32_t>(runs.size()));
    put32(2835);
    put32(2835);
    put32(2);
    put32(0);
    file.insert(file.end(), {0, 0, 0, 0, 255, 255, 255, 0});
    file.insert(file.end(), runs.begin(), runs.end());
    temp_dir dir;
    write_file(dir.path / "wide.bmp", file);
    measured_run measured = run_fit_measured(dir.path, {"wide.bmp", "out.bmp"}, {});
    EXPECT_EQ(measured.run.err, "");
    EXPECT_EQ(measured.run.out, "out.bmp written ok.\n");
    EXPECT_EQ(measured.run.status, 0);
#ifndef TONEMILL_SANITIZED
    EXPECT_LE(measured.max_rss_kib, 64 * mib);
#endif
}

}  // namespace
