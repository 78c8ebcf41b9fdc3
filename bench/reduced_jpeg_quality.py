#!/usr/bin/env python3
"""What decoding a large JPEG reduced costs in quality, against decoding it whole.

Runs the quality benchmark (fit_quality, through the given tonemill-fit)
twice on the same JPEGs: as tonemill-fit decodes them (a JPEG far larger
than the screen at 1/2, 1/4 or 1/8 by libjpeg's DCT scaling), and with
TONEMILL_DECODE_FULL set, every pixel decoded. It prints, for each picture,
the largest change of the far view (mean |delta L*| after a 1.5 px blur)
and of FLIP at 30 cm over both displays, for the default dither and for
every dither. Besides the JPEGs given, it makes three pages of fine
high-contrast detail at 4000x3000 with ImageMagick (22 and 60 pt text in
DejaVu Sans, and 2 px lines and circles), where averaging coded values
inside a block darkens most; the lines are run with --lines.

    bench/reduced_jpeg_quality.py FIT_QUALITY TONEMILL_FIT SRGB_ICC WORK [JPEG]...

For instance, after building build-bench (docs/performance.md):
    bench/reduced_jpeg_quality.py build-bench/fit_quality build-bench/tonemill-fit \\
        /usr/share/color/icc/colord/sRGB.icc build-bench/reduced \\
        /usr/share/backgrounds/*.jpg
"""
import os
import pathlib
import random
import subprocess
import sys

FAR_VIEW = 11  # the table's cells: picture, method, 4 distances, 3 FLIPs, 3 blurs...
FLIP_30 = 6


def make_pages(work):
    """The text and line pages, made once; their names (the lines' after --lines)."""
    rng = random.Random(3)
    words = ('the quick brown fox jumps over lazy dog calculator screen gray level '
             'picture pixel light block average detail').split()
    text = '\n'.join(' '.join(rng.choice(words) for _ in range(28)) for _ in range(120))
    draw = [f'line {x},{y} {x + rng.randint(-800, 800)},{y + rng.randint(-800, 800)}'
            for x, y in ((rng.randint(0, 4000), rng.randint(0, 3000)) for _ in range(300))]
    for _ in range(60):
        x, y, r = rng.randint(0, 3800), rng.randint(0, 2800), rng.randint(20, 300)
        draw.append(f'circle {x},{y} {x + r},{y}')
    pages = {
        'text-22pt.jpg': ['-font', 'DejaVu-Sans', '-pointsize', '22', '-fill', 'black', '-annotate', '+20+30', text],
        'text-60pt.jpg': ['-font', 'DejaVu-Sans', '-pointsize', '60', '-fill', 'black', '-annotate', '+20+60', text],
        'lines.jpg': ['-stroke', 'black', '-strokewidth', '2', '-fill', 'none', '-draw', '\n'.join(draw)],
    }
    for name, drawing in pages.items():
        if not (work / name).exists():
            subprocess.run(['convert', '-size', '4000x3000', 'xc:white', *drawing, '-quality', '90',
                            str(work / name)], check=True)
    return [str(work / 'text-22pt.jpg'), str(work / 'text-60pt.jpg'), '--lines', str(work / 'lines.jpg')]


def scores(fit_quality, fit, icc, pictures, full):
    """(picture, method) -> [(FLIP 30, far view)] for each display, from one run's table."""
    env = dict(os.environ)
    env.pop('TONEMILL_DECODE_FULL', None)
    if full:
        env['TONEMILL_DECODE_FULL'] = '1'
    out = subprocess.run([fit_quality, '--fit', fit, '--srgb-profile', icc, *pictures], env=env,
                         capture_output=True, text=True, check=True).stdout
    table = {}
    for line in out.splitlines():
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if not line.startswith('| ') or len(cells) < 17 or cells[0] in ('even', 'linear'):
            continue
        try:
            table.setdefault((cells[0], cells[1]), []).append((float(cells[FLIP_30]), float(cells[FAR_VIEW])))
        except ValueError:
            pass
    return table, out


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    fit_quality, fit, icc, work = sys.argv[1:5]
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    pictures = sys.argv[5:] + make_pages(work)
    full, _ = scores(fit_quality, fit, icc, pictures, True)
    reduced, out = scores(fit_quality, fit, icc, pictures, False)
    default = next(line.split('The default dither is ')[1].rstrip('.')
                   for line in out.splitlines() if 'The default dither is ' in line)
    print(f'Reduced against whole: the largest |change| over both displays (default dither: {default})')
    print(f'{"picture":44s} {"far, default":>12s} {"FLIP 30":>8s} {"far, any":>9s} {"FLIP 30":>8s}')
    worst = {}
    for (picture, method), rows in reduced.items():
        for (flip_r, far_r), (flip_f, far_f) in zip(rows, full.get((picture, method), [])):
            w = worst.setdefault(picture, [0.0, 0.0, 0.0, 0.0])
            if method == default:
                w[0] = max(w[0], abs(far_r - far_f))
                w[1] = max(w[1], abs(flip_r - flip_f))
            w[2] = max(w[2], abs(far_r - far_f))
            w[3] = max(w[3], abs(flip_r - flip_f))
    for picture, w in worst.items():
        print(f'{picture[:44]:44s} {w[0]:12.3f} {w[1]:8.4f} {w[2]:9.3f} {w[3]:8.4f}')


if __name__ == '__main__':
    main()
