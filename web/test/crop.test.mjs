// The crop frame over the source picture: set by keyboard, mouse and touch,
// the downloaded Velmora.85s compared byte for byte with tonemill-fit's for
// the same --crop; the frame's label and focus ring; the whole-picture reset.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { choose, download, fitProgram, launch, magick, openPage, photo, run, setChoices, skipUnless, tempDir } from
  './harness.mjs';

const noFit = 'tonemill-fit was not built (libvips missing), so there is nothing to compare with';
const work = tempDir();
// The photo, 600x400, as a PNG without colour chunks: the page's bytes equal tonemill-fit's.
const picture = path.join(work, 'photo.png');
let browser;
before(async () => {
  magick([photo, '-strip', picture]);
  browser = await launch();
});
after(async () => {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// The crop the page shows, as its --crop numbers, or null for the whole picture.
async function shownCrop(page) {
  const text = await page.textContent('#crop-value');
  if (text === 'the whole picture') {
    return null;
  }
  const found = /as --crop (\d+,\d+,\d+,\d+)$/.exec(text);
  assert.ok(found, `the crop shown: "${text}"`);
  return found[1];
}

// The page's Velmora.85s equals tonemill-fit's with these options.
async function expectSameAsFit(page, options) {
  // A pointer's change is drawn in the next frame.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const calc = await download(page, '#get-calc');
  const out = tempDir();
  const native = run(fitProgram, [...options, '--calc', picture, path.join(out, 'Velmora.85s')]);
  assert.equal(native.status, 0, native.stderr);
  assert.ok(calc.bytes.equals(fs.readFileSync(path.join(out, 'Velmora.85s'))), `with ${options.join(' ')}`);
  fs.rmSync(out, { recursive: true });
}

async function press(page, key, times) {
  for (let i = 0; i < times; ++i) {
    await page.keyboard.press(key);
  }
}

test('arrow keys move the frame and Shift resizes it, a step a screen pixel\'s worth', async (t) => {
  if (!skipUnless(t, fitProgram, noFit)) {
    return;
  }
  const { page, context, problems } = await openPage(browser);
  await choose(page, picture);
  assert.equal(await shownCrop(page), null);
  // The frame is reached by Tab after the file input, labelled, and its focus ring drawn.
  const label = await page.getAttribute('#crop-frame', 'aria-label');
  assert.match(label, /arrow keys move it, Shift and arrow keys resize it/);
  await page.focus('#file');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'crop-frame');
  const ring = await page.$eval('#crop-frame', (frame) => getComputedStyle(frame).outlineStyle + ' ' +
    getComputedStyle(frame).outlineWidth);
  assert.equal(ring, 'solid 3px');
  // 600x400 on 128x64: 6 picture pixels a step (400 / 64, rounded).
  await press(page, 'Shift+ArrowLeft', 30);
  await press(page, 'Shift+ArrowUp', 10);
  await press(page, 'ArrowRight', 12);
  await press(page, 'ArrowDown', 5);
  assert.equal(await shownCrop(page), '72,30,420,340');
  await expectSameAsFit(page, ['--crop=72,30,420,340']);
  await page.focus('#crop-frame');  // from the download button
  // Against the edges: moved no further than the picture, never smaller than a pixel.
  await press(page, 'ArrowRight', 40);
  await press(page, 'ArrowUp', 10);
  assert.equal(await shownCrop(page), '180,0,420,340');
  await press(page, 'Shift+ArrowUp', 70);
  assert.equal(await shownCrop(page), '180,0,420,1');
  // The framing and dither apply to the crop as to a whole picture.
  await setChoices(page, { framing: 'fill', dither: 'floyd-steinberg' });
  await page.focus('#crop-frame');
  await press(page, 'Shift+ArrowDown', 20);
  assert.equal(await shownCrop(page), '180,0,420,121');
  await expectSameAsFit(page, ['--crop=180,0,420,121', '--framing=fill', '--dither=floyd-steinberg']);
  // And back to the whole picture.
  await page.click('#crop-whole');
  assert.equal(await shownCrop(page), null);
  assert.equal(await page.isDisabled('#crop-whole'), true);
  await expectSameAsFit(page, ['--framing=fill', '--dither=floyd-steinberg']);
  assert.deepEqual(problems, []);
  await context.close();
});

// Drags from a point of the frame (or its corner) by dx, dy CSS pixels.
async function drag(page, selector, dx, dy, inset) {
  const box = await page.locator(selector).boundingBox();
  const x = box.x + inset;
  const y = box.y + inset;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps: 4 });
  await page.mouse.up();
}

test('the mouse drags the frame\'s corner to resize it and the frame to move it', async (t) => {
  if (!skipUnless(t, fitProgram, noFit)) {
    return;
  }
  const { page, context, problems } = await openPage(browser);
  await choose(page, picture);
  // The source view shows the 600x400 picture 384 CSS pixels wide (its canvas is
  // 512x256 at 514 CSS pixels with the border): 1.5625 picture pixels a CSS pixel.
  await drag(page, '#crop-handle', -96, -64, 12);
  const resized = (await shownCrop(page)).split(',').map(Number);
  assert.deepEqual(resized.slice(0, 2), [0, 0]);
  assert.ok(Math.abs(resized[2] - 450) <= 2 && Math.abs(resized[3] - 300) <= 2, `resized to ${resized}`);
  await drag(page, '#crop-frame', 64, 32, 40);
  const moved = (await shownCrop(page)).split(',').map(Number);
  assert.ok(Math.abs(moved[0] - 100) <= 2 && Math.abs(moved[1] - 50) <= 2, `moved to ${moved}`);
  assert.deepEqual(moved.slice(2), resized.slice(2));
  await expectSameAsFit(page, ['--crop=' + moved.join(',')]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a finger drags the frame as the mouse does', async (t) => {
  if (!skipUnless(t, fitProgram, noFit)) {
    return;
  }
  const { page, context, problems } = await openPage(browser, undefined, { hasTouch: true });
  await choose(page, picture);
  const session = await context.newCDPSession(page);
  const touch = (type, x, y) => session.send('Input.dispatchTouchEvent',
    { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y }] });
  const box = await page.locator('#crop-handle').boundingBox();
  const x = box.x + 12;
  const y = box.y + 12;
  await touch('touchStart', x, y);
  for (let step = 1; step <= 4; ++step) {
    await touch('touchMove', x - 16 * step, y - 8 * step);
  }
  await touch('touchEnd');
  const crop = (await shownCrop(page)).split(',').map(Number);
  assert.ok(Math.abs(crop[2] - 500) <= 2 && Math.abs(crop[3] - 350) <= 2, `resized to ${crop}`);
  await expectSameAsFit(page, ['--crop=' + crop.join(',')]);
  assert.deepEqual(problems, []);
  await context.close();
});
