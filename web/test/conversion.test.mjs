// Pictures through the page's file input, the downloaded files compared byte
// for byte with what the native tonemill-fit writes for the same picture and
// options; pictures the page must refuse.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, test } from 'node:test';

import {
  choose, download, findOnPath, fitProgram, launch, magick, openPage, photo, previewGrays, run, setChoices,
  skipAll, skipUnless, sourceDir, status, tempDir,
} from './harness.mjs';

// The JPEG turned by its orientation tag is made with exiftool.
if (!findOnPath(['exiftool'])) {
  skipAll('exiftool is not installed (Debian: apt-get install libimage-exiftool-perl)');
}

const work = tempDir();
const pictures = {
  // The photo as an 8-bit RGB PNG with no colour chunk at all.
  'photo.png': () => magick([photo, '-strip', path.join(work, 'photo.png')]),
  // The same with alpha: a transparent top-left quarter, elsewhere alpha
  // rising from 0 at the left edge to 1 at the right.
  'alpha.png': () => magick([photo, '-strip', '-alpha', 'set', '-channel', 'A', '-fx', '(i<300&&j<200)?0:i/w',
    '+channel', path.join(work, 'alpha.png')]),
  // A white square on transparent black, which on white is white everywhere.
  'white-on-clear.png': () => magick(['-size', '128x64', 'xc:none', '-fill', 'white', '-draw', 'rectangle 32,16 95,47',
    '-strip', 'PNG32:' + path.join(work, 'white-on-clear.png')]),
  // The same as a GIF: 256 colours from a palette.
  'photo.gif': () => magick([photo, '-strip', path.join(work, 'photo.gif')]),
  // A dark ramp, sRGB gray 10 at the left to 60 at the right: nothing light.
  'dark.png': () => magick(['-size', '64x128', 'gradient:#0a0a0a-#3c3c3c', '-rotate', '-90', '-colorspace', 'sRGB',
    '-type', 'TrueColor', '-strip', 'PNG24:' + path.join(work, 'dark.png')]),
};
const example = path.join(sourceDir, 'examples', 'mountains.bmp');
const noFit = 'tonemill-fit was not built (libvips missing), so there is nothing to compare with';

function pngChunks(file) {
  const bytes = fs.readFileSync(file);
  const chunks = [];
  for (let at = 8; at < bytes.length; at += 12 + bytes.readUInt32BE(at)) {
    chunks.push(bytes.toString('latin1', at + 4, at + 8));
  }
  return chunks;
}

// A valid PNG of 20000x10000 pixels (1-bit gray, all black) in a few KB:
// twice the pixel limit.
function writeBomb(file) {
  const width = 20000;
  const height = 10000;
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 1; // bit depth
  header[9] = 0; // gray
  const rows = Buffer.alloc((1 + width / 8) * height); // each row: filter 0, then zeros
  fs.writeFileSync(file, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
  ]));
}

let browser;
let opened;
before(async () => {
  for (const make of Object.values(pictures)) {
    make();
  }
  browser = await launch();
  opened = await openPage(browser);
});
after(async () => {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
});

test('the test PNGs carry no colour profile, gamma or chromaticity chunk', () => {
  for (const name of Object.keys(pictures).filter((name) => name.endsWith('.png'))) {
    const chunks = pngChunks(path.join(work, name));
    assert.deepEqual(chunks.filter((type) => ['iCCP', 'sRGB', 'gAMA', 'cHRM'].includes(type)), [], name);
  }
});

// The page's choices and the same as tonemill-fit options. The menus' values
// are the command-line names.
const cases = [
  { picture: 'photo.png', choices: {}, options: [] },
  {
    picture: 'photo.png',
    choices: { framing: 'fill', dither: 'atkinson', brightness: 12, contrast: 1.3, display: 'linear' },
    options: ['--framing=fill', '--dither=atkinson', '--brightness=12', '--contrast=1.3', '--display=linear'],
  },
  {
    picture: 'photo.png',
    choices: {
      framing: 'stretch', dither: 'floyd-steinberg', stretch: true, display: 'measured',
      measured: '250,214,177,140,102,66,30,4',
    },
    options: ['--framing=stretch', '--dither=floyd-steinberg', '--stretch-contrast',
      '--display=250,214,177,140,102,66,30,4'],
  },
  { picture: 'alpha.png', choices: { dither: 'ordered' }, options: ['--dither=ordered'] },
  {
    picture: 'alpha.png', choices: { dither: 'blue-noise', brightness: -20 },
    options: ['--dither=blue-noise', '--brightness=-20'],
  },
  { picture: 'photo.gif', choices: { framing: 'fill' }, options: ['--framing=fill'] },
  // The viewing distance's ends and a background behind transparent pixels and beside the picture.
  { picture: 'photo.png', choices: { 'viewing-distance': 15 }, options: ['--viewing-distance=15'] },
  {
    picture: 'alpha.png', choices: { 'viewing-distance': 100, background: '#336699' },
    options: ['--viewing-distance=100', '--background=#336699'],
  },
  { picture: 'alpha.png', choices: { background: '#000000' }, options: ['--background=black'] },
  { picture: example, choices: { dither: 'none', contrast: 0.7 }, options: ['--dither=none', '--contrast=0.7'] },
  // The ends of the tone ranges, which the page's sliders reach as the command line does.
  {
    picture: 'photo.png', choices: { brightness: -100, contrast: 10 },
    options: ['--brightness=-100', '--contrast=10'],
  },
  { picture: 'photo.png', choices: { brightness: 100, contrast: 0 }, options: ['--brightness=100', '--contrast=0'] },
  // A screen that shows neither white nor black: the range fitted to it, as tonemill-fit does.
  {
    picture: 'photo.png', choices: { display: 'measured', measured: '200,175,150,125,100,75,50,30' },
    options: ['--display=200,175,150,125,100,75,50,30'],
  },
  {
    picture: 'photo.png',
    choices: { display: 'measured', measured: '200,175,150,125,100,75,50,30', 'plain-tones': true },
    options: ['--display=200,175,150,125,100,75,50,30', '--plain-tones'],
  },
  { picture: 'alpha.png', choices: { invert: true, mirror: true }, options: ['--invert', '--mirror'] },
];
const defaults = {
  framing: 'letterbox', dither: 'auto', brightness: 0, contrast: 1, 'viewing-distance': 30, background: '#ffffff',
  stretch: false, display: 'even', mirror: false, invert: false, 'plain-tones': false,
};

// The page's file and tonemill-fit's for the picture chosen on the page.
async function samePageAndFit(page, file, options, label) {
  const calc = await download(page, '#get-calc');
  const bmp = await download(page, '#get-bmp');
  assert.equal(calc.name, 'Velmora.85s');
  assert.equal(bmp.name, path.basename(file).replace(/\.[^.]*$/, '') + '-fit.bmp');
  const out = tempDir();
  const native = run(fitProgram, [...options, '--calc', file, path.join(out, 'Velmora.85s')]);
  assert.equal(native.status, 0, native.stderr);
  const nativeBmp = run(fitProgram, [...options, file, path.join(out, 'fit.bmp')]);
  assert.equal(nativeBmp.status, 0, nativeBmp.stderr);
  assert.ok(calc.bytes.equals(fs.readFileSync(path.join(out, 'Velmora.85s'))), `${label}: Velmora.85s differs`);
  assert.ok(bmp.bytes.equals(fs.readFileSync(path.join(out, 'fit.bmp'))), `${label}: the BMP differs`);
  fs.rmSync(out, { recursive: true });
}

test('Velmora.85s and the BMP from the page equal tonemill-fit\'s, for PNG, GIF and BMP pictures', async (t) => {
  if (!skipUnless(t, fitProgram, noFit)) {
    return;
  }
  const { page, problems } = opened;
  for (const { picture, choices, options } of cases) {
    const file = path.isAbsolute(picture) ? picture : path.join(work, picture);
    const label = `${path.basename(file)} ${options.join(' ') || '(defaults)'}`;
    await choose(page, file);
    await setChoices(page, { ...defaults, ...choices });
    await samePageAndFit(page, file, options, label);
  }
  // Pixels were read exactly, through WebGL.
  assert.equal(await page.evaluate(() => document.body.dataset.pixelsRead), 'webgl');
  assert.deepEqual(problems, []);
});

test('the turn buttons, mirror and invert, by keyboard, and a crop in the turned picture: tonemill-fit\'s files', async (t) => {
  if (!skipUnless(t, fitProgram, noFit)) {
    return;
  }
  const { page, problems } = opened;
  const press = async (selector, key, times = 1) => {
    await page.focus(selector);
    for (let i = 0; i < times; ++i) {
      await page.keyboard.press(key);
    }
  };
  for (const picture of ['photo.png', 'alpha.png']) {
    const file = path.join(work, picture);
    await choose(page, file);
    await setChoices(page, defaults);
    await press('#turn-right', 'Enter');
    assert.equal(await page.textContent('#turn-value'), '90°');
    await samePageAndFit(page, file, ['--rotate=90'], `${picture} --rotate=90`);
    await press('#mirror', 'Space');
    await samePageAndFit(page, file, ['--rotate=90', '--mirror'], `${picture} --rotate=90 --mirror`);
    // Left twice from 90: 270, by the left button.
    await press('#turn-left', 'Enter', 2);
    assert.equal(await page.textContent('#turn-value'), '270°');
    await press('#invert', 'Space');
    await samePageAndFit(page, file, ['--rotate=270', '--mirror', '--invert'],
      `${picture} --rotate=270 --mirror --invert`);
    // The crop frame counts in the turned picture, as --crop does with --rotate.
    await press('#turn-right', 'Enter', 3);
    assert.equal(await page.textContent('#turn-value'), '180°');
    await press('#crop-frame', 'Shift+ArrowLeft', 20);
    await press('#crop-frame', 'ArrowRight', 7);
    const numbers = (await page.textContent('#crop-value')).match(/--crop (\d+,\d+,\d+,\d+)/);
    assert.ok(numbers, 'the crop is shown as --crop numbers');
    await samePageAndFit(page, file, ['--rotate=180', '--mirror', '--invert', `--crop=${numbers[1]}`],
      `${picture} --rotate=180 --mirror --invert --crop=${numbers[1]}`);
    // Back upright; the turn starts the crop again.
    await press('#turn-right', 'Enter', 2);
    assert.equal(await page.textContent('#turn-value'), '0°');
    assert.equal(await page.textContent('#crop-value'), 'the whole picture');
  }
  await setChoices(page, defaults);
  assert.deepEqual(problems, []);
});

test('every entry of the dither and framing menus is tonemill-fit\'s option of that name', async (t) => {
  if (!skipUnless(t, fitProgram, noFit)) {
    return;
  }
  const { page, problems } = opened;
  const file = path.join(work, 'photo.png');
  await choose(page, file);
  for (const option of ['dither', 'framing']) {
    const names = await page.$$eval(`#${option} option`, (entries) => entries.map((entry) => entry.value));
    for (const name of names) {
      await setChoices(page, { ...defaults, [option]: name });
      await samePageAndFit(page, file, [`--${option}=${name}`], `--${option}=${name}`);
    }
  }
  assert.deepEqual(problems, []);
});

test('without WebGL the page reads pixels through a 2D canvas: opaque pictures still equal tonemill-fit\'s', async (t) => {
  if (!skipUnless(t, fitProgram, noFit)) {
    return;
  }
  const noWebgl = await launch(['--disable-webgl']);
  try {
    const { page, problems } = await openPage(noWebgl);
    const file = path.join(work, 'photo.png');
    await choose(page, file);
    const calc = await download(page, '#get-calc');
    assert.equal(await page.evaluate(() => document.body.dataset.pixelsRead), 'canvas');
    const out = tempDir();
    const native = run(fitProgram, ['--calc', file, path.join(out, 'Velmora.85s')]);
    assert.equal(native.status, 0, native.stderr);
    assert.ok(calc.bytes.equals(fs.readFileSync(path.join(out, 'Velmora.85s'))));
    fs.rmSync(out, { recursive: true });
    assert.deepEqual(problems, []);
  } finally {
    await noWebgl.close();
  }
});

test('a picture dropped on the page or pasted gives what the file input gives', async () => {
  const { page, problems } = opened;
  const file = path.join(work, 'photo.png');
  await choose(page, file);
  await setChoices(page, defaults);
  const chosen = (await download(page, '#get-calc')).bytes;
  for (const how of ['drop', 'paste']) {
    await page.evaluate(([base64, kind]) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'photo.png', { type: 'image/png' }));
      const event = kind === 'drop' ? new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true })
        : new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
      document.getElementById('choices').dispatchEvent(event);
    }, [fs.readFileSync(file).toString('base64'), how]);
    await page.waitForFunction(() => !document.body.dataset.busy);
    assert.equal(await status(page), 'photo.png, 600x400 pixels.', how);
    assert.ok((await download(page, '#get-calc')).bytes.equals(chosen), how);
  }
  assert.deepEqual(problems, []);
});

test('measured grays that tonemill-fit refuses are refused in its words, and no download is offered', async () => {
  const { page, problems } = opened;
  await choose(page, path.join(work, 'photo.png'));
  for (const grays of ['1,2,3', '255,219,182,146,109,73,36,300', '0,36,73,109,146,182,219,255']) {
    await setChoices(page, { display: 'measured', measured: grays });
    if (fitProgram) {
      const native = run(fitProgram, ['--display', grays, path.join(work, 'photo.png'), path.join(work, 'x.bmp')]);
      assert.equal(native.status, 1);
      assert.equal(await status(page), native.stderr.split('\n')[0].replace(/^--display: /, 'Screen grays: '));
    } else {
      assert.match(await status(page), /^Screen grays: /);
    }
    assert.equal(await page.isEnabled('#get-calc'), false, grays);
  }
  await setChoices(page, { measured: '250,214,177,140,102,66,30,4' });
  assert.equal(await page.isEnabled('#get-calc'), true);
  await setChoices(page, { display: 'even' });
  assert.deepEqual(problems, []);
});

test('a JPEG turned by its EXIF orientation is taken the right way up, also when shrunk', async () => {
  const { page } = opened;
  const turned = path.join(work, 'turned.jpg');
  const turnedLarge = path.join(work, 'turned-large.jpg');
  fs.copyFileSync(photo, turned);
  magick([photo, '-resize', '4000x3000!', turnedLarge]);
  // Orientation 6: the stored pixels are shown turned a quarter clockwise.
  for (const file of [turned, turnedLarge]) {
    assert.equal(run('exiftool', ['-q', '-overwrite_original', '-n', '-Orientation=6', file]).status, 0);
  }
  await choose(page, turned);
  assert.equal(await status(page), 'turned.jpg, 400x600 pixels.');
  // Shrunk in the turned picture's own proportions, 4 x 128 pixels across.
  await choose(page, turnedLarge);
  assert.equal(await status(page), 'turned-large.jpg, 3000x4000 pixels, shrunk by the browser to 512x683.');
});

test('a picture chosen while another is still being read takes its place', async () => {
  const { page, problems } = opened;
  const slow = path.join(work, 'slow.jpg');
  magick([photo, '-resize', '4000x3000!', slow]);
  await page.setInputFiles('#file', slow);
  await choose(page, path.join(sourceDir, 'examples', 'mountains.bmp'));
  // Long enough for the large one to have been read, had it not given up.
  await page.waitForTimeout(1500);
  assert.equal(await status(page), 'mountains.bmp, 128x64 pixels.');
  assert.deepEqual(problems, []);
});

test('a picture of one level everywhere says so, with tonemill-fit\'s finding and the page\'s own control, and the background choice clears it',
  async (t) => {
    if (!skipUnless(t, fitProgram, noFit)) {
      return;
    }
    const { page, problems } = opened;
    const file = path.join(work, 'white-on-clear.png');
    await choose(page, file);
    await setChoices(page, defaults);
    const out = tempDir();
    const native = run(fitProgram, [file, path.join(out, 'fit.bmp')]);
    assert.equal(native.status, 0, native.stderr);
    const note = native.stdout.match(/written ok \((.*)\)\.\n$/);
    assert.ok(note, native.stdout);
    assert.match(note[1], /^every pixel is level 0: .*; try --background black$/);
    // The same finding; the remedy named as the page's control is labelled.
    const finding = note[1].slice(0, note[1].indexOf('; try '));
    const background = (await page.textContent('label:has(#background)')).replace(/\s+/g, ' ').trim();
    assert.equal(background, 'Background, behind transparent parts');
    assert.equal(await status(page), 'white-on-clear.png, 128x64 pixels. ' + finding[0].toUpperCase() +
      finding.slice(1) + `; try black for \u201c${background}\u201d.`);
    await setChoices(page, { background: '#000000' });
    assert.equal(await status(page), 'white-on-clear.png, 128x64 pixels.');
    await samePageAndFit(page, file, ['--background=black'], 'white-on-clear.png --background=black');
    fs.rmSync(out, { recursive: true });
    assert.deepEqual(problems, []);
  });

test('a dark picture says so, with tonemill-fit\'s finding and the page\'s own control, and ticking it clears it',
  async (t) => {
    if (!skipUnless(t, fitProgram, noFit)) {
      return;
    }
    const { page, problems } = opened;
    const file = path.join(work, 'dark.png');
    await choose(page, file);
    await setChoices(page, defaults);
    const out = tempDir();
    const native = run(fitProgram, [file, path.join(out, 'fit.bmp')]);
    assert.equal(native.status, 0, native.stderr);
    const note = native.stdout.match(/written ok \((.*)\)\.\n$/);
    assert.ok(note, native.stdout);
    // After what auto saw, which the page shows in its own place.
    const dark = note[1].replace(/^auto: [^;]*; /, '');
    assert.match(dark, /^the picture is dark, nothing lighter than level \d; try --stretch-contrast$/);
    const finding = dark.slice(0, dark.indexOf('; try '));
    const stretch = (await page.textContent('label:has(#stretch)')).replace(/\s+/g, ' ').trim();
    assert.equal(stretch, 'Stretch the picture\'s own darkest and lightest to black and white');
    assert.equal(await status(page), 'dark.png, 128x64 pixels. ' + finding[0].toUpperCase() + finding.slice(1) +
      `; try ticking \u201c${stretch}\u201d.`);
    await setChoices(page, { stretch: true });
    assert.equal(await status(page), 'dark.png, 128x64 pixels.');
    fs.rmSync(out, { recursive: true });
    assert.deepEqual(problems, []);
  });

test('a choice changed with the keyboard updates the preview', async () => {
  const { page } = opened;
  await choose(page, path.join(work, 'photo.png'));
  await setChoices(page, defaults);
  const before = await previewGrays(page);
  await page.focus('#framing');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.inputValue('#framing'), 'fill');
  assert.notDeepEqual(await previewGrays(page), before);
});

test('a file that is no picture, or too large a one, gives a plain message and no download', async () => {
  const { page, problems } = opened;
  fs.writeFileSync(path.join(work, 'notes.txt'), 'Not a picture.\n');
  fs.writeFileSync(path.join(work, 'fake.png'), 'Not a picture either.\n');
  fs.writeFileSync(path.join(work, 'empty.jpg'), '');
  fs.copyFileSync(path.join(sourceDir, 'tonemill.1'), path.join(work, 'manual.gif'));
  writeBomb(path.join(work, 'bomb.png'));
  const refused = [
    ['notes.txt', 'notes.txt is not a picture this browser can read.'],
    ['fake.png', 'fake.png is not a picture this browser can read.'],
    ['empty.jpg', 'empty.jpg is not a picture this browser can read.'],
    ['manual.gif', 'manual.gif is not a picture this browser can read.'],
    ['bomb.png', 'bomb.png is 20000x10000 pixels, more than the limit of 100 million pixels.'],
  ];
  for (const [name, message] of refused) {
    // A good picture first, so there is something to take away.
    await choose(page, path.join(work, 'photo.png'));
    assert.equal(await page.isEnabled('#get-calc'), true);
    await choose(page, path.join(work, name));
    assert.equal(await status(page), message);
    assert.equal(await page.isEnabled('#get-calc'), false, name);
    assert.equal(await page.isEnabled('#get-bmp'), false, name);
    assert.ok((await previewGrays(page)).every((gray) => gray === 0), `${name}: the preview was not cleared`);
  }
  assert.deepEqual(problems, []);
});

test('a picture whose pixels the browser fails to give ends in a message, with no error left unhandled', async () => {
  const { page, problems } = opened;
  await choose(page, path.join(work, 'photo.png'));
  assert.equal(await page.isEnabled('#get-calc'), true);
  // WebGL's upload of the decoded picture throws, as a lost context can make it.
  await page.evaluate(() => {
    window.keptTexImage2D = WebGL2RenderingContext.prototype.texImage2D;
    WebGL2RenderingContext.prototype.texImage2D = () => { throw new Error('context lost'); };
  });
  try {
    await choose(page, path.join(work, 'photo.gif'));
    assert.equal(await status(page), 'photo.gif was decoded, but this browser could not give its pixels to the page.');
    assert.equal(await page.isEnabled('#get-calc'), false);
    assert.ok((await previewGrays(page)).every((gray) => gray === 0), 'the preview was not cleared');
  } finally {
    await page.evaluate(() => { WebGL2RenderingContext.prototype.texImage2D = window.keptTexImage2D; });
  }
  await choose(page, path.join(work, 'photo.gif'));
  assert.equal(await status(page), 'photo.gif, 600x400 pixels.');
  assert.deepEqual(problems, []);
});
