// A ".85s" given to the page is checked as tonemill-preview checks it: a good
// file shows its picture, a damaged one its first fault in the same words.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  choose, launch, openPage, previewGrays, previewProgram, readBmpGrays, run, sourceDir, status, tempDir,
} from './harness.mjs';

const work = tempDir();
let good;
let browser;
let opened;
before(async () => {
  // The good file from the real converter, tonemill, run on the example picture.
  const converted = run(process.env.TONEMILL_PROGRAM, [path.join(sourceDir, 'examples', 'mountains.bmp')], { cwd: work });
  assert.equal(converted.status, 0, converted.stdout);
  good = fs.readFileSync(path.join(work, 'Velmora.85s'));
  browser = await launch();
  opened = await openPage(browser);
});
after(async () => {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// tonemill-preview's verdict on a file in the work folder: its first line.
function nativeVerdict(name) {
  const result = run(previewProgram, ['--scale', '1', name, name + '.bmp'], { cwd: work });
  return { status: result.status, line: (result.status === 0 ? result.stdout : result.stderr).split('\n')[0] };
}

test('a good file passes with its checksum and shows the picture tonemill-preview draws', async () => {
  const { page, problems } = opened;
  const verdict = nativeVerdict('Velmora.85s');
  assert.equal(verdict.status, 0);
  await choose(page, path.join(work, 'Velmora.85s'));
  assert.equal(await status(page), verdict.line);
  assert.match(verdict.line, /^Velmora\.85s passes, checksum 0x[0-9A-F]{4}\.$/);
  // tonemill-preview draws the levels in the even grays, the page's default.
  const drawn = readBmpGrays(fs.readFileSync(path.join(work, 'Velmora.85s.bmp')));
  assert.deepEqual(await previewGrays(page), Array.from(drawn.grays));
  assert.equal(await page.isEnabled('#get-calc'), false);
  assert.deepEqual(problems, []);
});

test('a damaged file is refused with tonemill-preview\'s first fault, and nothing is shown', async () => {
  const { page, problems } = opened;
  const with_ = (offset, ...bytes) => {
    const copy = Buffer.from(good);
    bytes.forEach((byte, i) => { copy[offset + i] = byte; });
    return copy;
  };
  const damaged = {
    'empty.85s': Buffer.alloc(0),
    'short.85s': good.subarray(0, 3000),
    'long.85s': Buffer.concat([good, Buffer.from([0])]),
    'huge.85s': Buffer.alloc(17 * 1024 * 1024),
    'signature.85s': with_(0, ...Buffer.from('**TI83**')),
    'type.85s': with_(59, 0x0b),
    'name.85s': with_(61, 0x01, 0x22),
    'string-length.85s': with_(70, 0x04, 0x0c),
    'last-byte.85s': with_(3146, 0xff),
    'plane-byte.85s': with_(100, good[100] ^ 0x10),
  };
  for (const [name, bytes] of Object.entries(damaged)) {
    fs.writeFileSync(path.join(work, name), bytes);
    const verdict = nativeVerdict(name);
    assert.equal(verdict.status, 1, name);
    assert.ok(verdict.line.startsWith(name + ' refused: '), verdict.line);
    // The good file first, so a picture is shown that must go.
    await choose(page, path.join(work, 'Velmora.85s'));
    await choose(page, path.join(work, name));
    assert.equal(await status(page), verdict.line);
    assert.ok((await previewGrays(page)).every((gray) => gray === 0), `${name}: the preview was not cleared`);
  }
  assert.deepEqual(problems, []);
});

test('while a .85s is shown the conversion controls are off; a picture turns them on again', async () => {
  const { page, problems } = opened;
  const conversion = ['framing', 'dither', 'brightness', 'contrast', 'stretch'];
  const enabled = () => page.evaluate((ids) => ids.map((id) => !document.getElementById(id).disabled), conversion);
  await choose(page, path.join(work, 'Velmora.85s'));
  assert.deepEqual(await enabled(), conversion.map(() => false));
  assert.equal(await page.isVisible('#choices-note'), true);
  // The screen's grays still apply: they are how the file's levels are drawn.
  assert.equal(await page.isEnabled('#display'), true);
  await choose(page, path.join(sourceDir, 'examples', 'mountains.bmp'));
  assert.deepEqual(await enabled(), conversion.map(() => true));
  assert.equal(await page.isVisible('#choices-note'), false);
  assert.deepEqual(problems, []);
});

test('a .85s that can\'t be read, or finds no memory, ends in a message with no error left unhandled', async () => {
  const { page, problems } = opened;
  const failures = [
    {
      // Reading the file fails, as it does when it is removed after being chosen.
      name: 'Velmora.85s could not be read.',
      install: () => {
        window.keptArrayBuffer = Blob.prototype.arrayBuffer;
        Blob.prototype.arrayBuffer = () => Promise.reject(new DOMException('gone', 'NotReadableError'));
      },
      remove: () => { Blob.prototype.arrayBuffer = window.keptArrayBuffer; },
    },
    {
      // The core can't have memory for the file's bytes.
      name: 'Velmora.85s can\'t be checked: the page has no memory left for it.',
      install: () => {
        const ccall = core.ccall;
        window.keptCcall = ccall;
        core.ccall = (name, ...rest) => (name === 'tm_input' ? 0 : ccall(name, ...rest));
      },
      remove: () => { core.ccall = window.keptCcall; },
    },
  ];
  for (const { name, install, remove } of failures) {
    await choose(page, path.join(work, 'Velmora.85s'));
    await page.evaluate(install);
    try {
      await choose(page, path.join(work, 'Velmora.85s'));
      assert.equal(await status(page), name);
      assert.ok((await previewGrays(page)).every((gray) => gray === 0), `${name}: the preview was not cleared`);
    } finally {
      await page.evaluate(remove);
    }
  }
  await choose(page, path.join(work, 'Velmora.85s'));
  assert.match(await status(page), /^Velmora\.85s passes/);
  assert.deepEqual(problems, []);
});
