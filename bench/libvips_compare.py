#!/usr/bin/env python3
"""What the system's libvips costs against the prebuilt one from npm.

Runs two builds of tonemill-fit, one on each libvips, on the pictures that
tonemill-fit still hands to libvips (a TIFF in strips, a tiled TIFF, an
interlaced PNG, a 16-bit PNG, a PNG of more than a million pixels, a CMYK
JPEG), each made by ImageMagick from examples/coffee.jpg at the photo's size
and at 12 megapixels. Both programs are run in every round, in an order that
turns from round to round, after two untimed rounds; it prints the median
wall time of each and the median of the rounds' time ratios (system / npm),
and the largest peak resident set of three more runs of each through GNU
time (Debian's package time: the peak that wait4 gives a child of this
script counts the script's own pages until the program starts). It also checks that both
write the same BMP, and fails when they don't (but for the CMYK JPEG, which
is only marked).

    bench/libvips_compare.py SYSTEM_FIT NPM_FIT WORK [ROUNDS]

The npm build: cmake -S . -B build-npm -DBUILD_TESTING=OFF -DTONEMILL_NPM_LIBVIPS=ON
"""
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
    status = subprocess.run([program, str(picture), str(out)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - started
    if status != 0:
        sys.exit(f'{program} failed on {picture}')
    return elapsed


def peak_kib(program, picture, out):
    result = subprocess.run(['/usr/bin/time', '-f', '%M', program, str(picture), str(out)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    return int(result.stderr.split()[-1])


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
        ratios = []
        order = list(programs)
        for round_number in range(rounds + 2):
            taken = {}
            for kind in order:
                taken[kind] = run(programs[kind], picture, outs[kind])
            order.reverse()
            if round_number < 2:
                continue
            for kind, elapsed in taken.items():
                times[kind].append(elapsed)
            ratios.append(taken['system'] / taken['npm'])
        memory = {kind: max(peak_kib(programs[kind], picture, outs[kind]) for _ in range(3)) for kind in programs}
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
