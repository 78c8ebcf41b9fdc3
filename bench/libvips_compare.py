#!/usr/bin/env python3
"""What the system's libvips costs against the prebuilt one from npm.

Runs two builds of tonemill-fit, one on each libvips, on the pictures that
tonemill-fit still hands to libvips (a TIFF in strips, a tiled TIFF, an
interlaced PNG, a 16-bit PNG, a PNG of more than a million pixels, a CMYK
JPEG), each made by ImageMagick from examples/coffee.jpg at the photo's size
and at 12 megapixels. Both programs are run in every round, in an order that
turns from round to round, after two untimed rounds; it prints the median
wall time and the largest peak resident set (from wait4) of each, and the
median of the rounds' time ratios (system / npm). It also checks that both
write the same BMP, and fails when they don't (but for the CMYK JPEG, which
is only marked).

    bench/libvips_compare.py SYSTEM_FIT NPM_FIT WORK [ROUNDS]

The npm build: cmake -S . -B build-npm -DBUILD_TESTING=OFF -DTONEMILL_NPM_LIBVIPS=ON
"""
import os
import pathlib
import statistics
import subprocess
import sys
import time

SOURCE = pathlib.Path(__file__).resolve().parent.parent
PHOTO = SOURCE / 'examples' / 'coffee.jpg'

# Name, ImageMagick's arguments after the input (12 MP versions resize
# first), its output format's prefix, and whether both builds must write the
# same bytes: a CMYK JPEG without a profile goes through libvips' own CMYK
# profile, applied by two releases of Little CMS that round differently
# (docs/performance.md, "Start-up of tonemill-fit").
PICTURES = [
    ('strips.tif', ['-compress', 'none'], '', True),
    ('tiled.tif', ['-define', 'tiff:tile-geometry=256x256', '-compress', 'none'], '', True),
    ('interlaced.png', ['-interlace', 'PNG'], '', True),
    ('16-bit.png', [], 'PNG48:', True),
    ('cmyk.jpg', ['-colorspace', 'CMYK', '-quality', '90'], '', False),
]
BIG = ['-resize', '4000x3000!', '-attenuate', '0.3', '+noise', 'Gaussian']


def make_pictures(work):
    made = []
    for size, extra in (('600x400', []), ('12mp', BIG)):
        for name, arguments, prefix, same in PICTURES:
            target = work / f'{size}-{name}'
            if not target.exists():
                subprocess.run(['convert', str(PHOTO), *extra, *arguments, prefix + str(target)], check=True)
            made.append((target, same))
    # More than a million pixels: libvips' PNG reader rather than libpng.
    wide = work / '4096x2048.png'
    if not wide.exists():
        subprocess.run(['convert', str(PHOTO), '-resize', '4096x2048!', str(wide)], check=True)
    made.append((wide, True))
    return made


def run(program, picture, out):
    started = time.perf_counter()
    process = subprocess.Popen([program, str(picture), str(out)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - started
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f'{program} failed on {picture}')
    return elapsed, usage.ru_maxrss


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    programs = {'system': sys.argv[1], 'npm': sys.argv[2]}
    work = pathlib.Path(sys.argv[3])
    rounds = int(sys.argv[4]) if len(sys.argv) == 5 else 15
    work.mkdir(parents=True, exist_ok=True)
    differ = []
    print('| Picture | system libvips | npm libvips | ratio system / npm | peak resident set, system / npm |')
    print('|---|---|---|---|---|')
    for picture, same in make_pictures(work):
        outs = {kind: work / f'out-{kind}.bmp' for kind in programs}
        times = {kind: [] for kind in programs}
        memory = {kind: 0 for kind in programs}
        ratios = []
        order = list(programs)
        for round_number in range(rounds + 2):
            taken = {}
            for kind in order:
                taken[kind] = run(programs[kind], picture, outs[kind])
            order.reverse()
            if round_number < 2:
                continue
            for kind, (elapsed, peak) in taken.items():
                times[kind].append(elapsed)
                memory[kind] = max(memory[kind], peak)
            ratios.append(taken['system'][0] / taken['npm'][0])
        identical = outs['system'].read_bytes() == outs['npm'].read_bytes()
        if same and not identical:
            differ.append(picture.name)
        note = '' if identical else ' (not the same bytes)'
        print(f'| {picture.name}{note} | {statistics.median(times["system"]) * 1000:.1f} ms '
              f'| {statistics.median(times["npm"]) * 1000:.1f} ms | {statistics.median(ratios):.2f} '
              f'| {memory["system"] / 1024:.1f} / {memory["npm"] / 1024:.1f} MiB |')
    if differ:
        sys.exit('the two builds wrote different BMPs for ' + ', '.join(differ))
    print('Both builds wrote the same BMP for every picture that must give the same bytes.')


if __name__ == '__main__':
    main()
