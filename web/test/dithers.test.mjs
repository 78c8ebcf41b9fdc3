// The row of every dither under the previews: one small preview per entry of
// the Dither menu, each the screen tonemill-fit gives with that --dither and
// the page's other choices; a click or an arrow key chooses it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  choose, download, fitProgram, launch, magick, openPage, photo, previewGrays, previewProgram, readBmpGrays, run,
  setChoices, skipAll, tempDir,
} from './harness.mjs';

if (!fitProgram) {
  skipAll('tonemill-fit was not built (libvips missing), so there is nothing to compare with');
}

const work = tempDir();
const picture = path.join(work, 'photo.png');
// Choices other than the defaults, so that each reaches every preview.
const grays = '250,214,177,140,102,66,30,4';
const choices = { framing: 'fill', brightness: 10, contrast: 1.2, display: 'measured', measured: grays };
const options = ['--framing=fill', '--brightness=10', '--contrast=1.2', `--display=${grays}`];
let browser;
let opened;
before(async () => {
  magick([photo, '-strip', picture]);
  browser = await launch();
  opened = await openPage(browser);
});
after(async () => {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// The 128x64 grays of the row's preview for entry index, read through a
// copy once the row is drawn (it follows the chosen preview by a frame).
async function rowGrays(page, index) {
  await page.waitForFunction(() => !document.body.dataset.rowPending);
  return page.evaluate((i) => {
    const shown = document.querySelectorAll('#dither-row canvas')[i];
    const copy = document.createElement('canvas');
    copy.width = shown.width;
    copy.height = shown.height;
    const context = copy.getContext('2d', { willReadFrequently: true });
    context.drawImage(shown, 0, 0);
    const rgba = context.getImageData(0, 0, copy.width, copy.height).data;
    return Array.from({ length: rgba.length / 4 }, (_, k) => rgba[k * 4]);
  }, index);
}

// tonemill-fit's screen with these options, drawn by tonemill-preview at 1x.
function nativeGrays(args) {
  const out = tempDir();
  const fitted = run(fitProgram, [...args, '--calc', picture, path.join(out, 'Velmora.85s')]);
  assert.equal(fitted.status, 0, fitted.stderr);
  const drawn = run(previewProgram, ['--scale', '1', `--display=${grays}`, 'Velmora.85s', 'screen.bmp'], { cwd: out });
  assert.equal(drawn.status, 0, drawn.stderr);
  const screen = readBmpGrays(fs.readFileSync(path.join(out, 'screen.bmp')));
  const calc = fs.readFileSync(path.join(out, 'Velmora.85s'));
  fs.rmSync(out, { recursive: true });
  return { grays: Array.from(screen.grays), calc };
}

function rowState(page) {
  return page.$$eval('#dither-row button', (choices) => choices.map((choice) => ({
    dither: choice.dataset.dither, label: choice.querySelector('.dither-label').textContent,
    seen: choice.querySelector('.dither-seen').textContent, checked: choice.getAttribute('aria-checked'),
    tabIndex: choice.tabIndex, disabled: choice.disabled,
  })));
}

test('the row holds every entry of the Dither menu, each preview tonemill-fit\'s screen with that dither', async () => {
  const { page, problems } = opened;
  await choose(page, picture);
  await setChoices(page, { ...choices, dither: 'dbs' });
  const menu = await page.$$eval('#dither option', (entries) => entries.map((e) => ({ value: e.value, text: e.text })));
  const row = await rowState(page);
  assert.deepEqual(row.map(({ dither, label }) => ({ value: dither, text: label })), menu);
  for (const [i, { value }] of menu.entries()) {
    assert.deepEqual(await rowGrays(page, i), nativeGrays([...options, `--dither=${value}`]).grays, value);
  }
  // The chosen dither's entry is the one checked, and the preview above is its screen.
  assert.deepEqual(row.map(({ checked }) => checked), menu.map(({ value }) => String(value === 'dbs')));
  assert.deepEqual(await previewGrays(page), await rowGrays(page, menu.findIndex(({ value }) => value === 'dbs')));
  const rowMs = Number(await page.evaluate(() => document.body.dataset.rowMs));
  console.log(`the row of ${menu.length} previews drawn in ${rowMs} ms`);
  assert.deepEqual(problems, []);
});

// auto's entry says what auto saw, as tonemill-fit's success line does, and
// no other entry says anything: a sprite of few colours on a grid of 4-pixel
// cells, 18 across, which auto takes as pixel art, and the photo.
test('auto\'s entry in the row says what it took the picture as, in tonemill-fit\'s findings', async () => {
  const { page, problems } = opened;
  const sprite = path.join(work, 'sprite.png');
  magick(['-size', '18x18', 'xc:#ebebeb', '-fill', '#141428', '-draw', 'rectangle 2,2 15,15', '-fill', '#fac828',
    '-draw', 'rectangle 3,3 14,14', '-fill', '#141428', '-draw', 'point 6,6 point 11,6 point 5,11 point 12,11',
    '-fill', '#c82828', '-draw', 'rectangle 6,12 11,13', '-scale', '400%', '-strip', sprite]);
  for (const [shown, expectSeen] of [[sprite, true], [picture, false]]) {
    await choose(page, shown);
    await setChoices(page, { framing: 'letterbox', dither: 'auto', display: 'even', brightness: 0, contrast: 1 });
    await page.waitForFunction(() => !document.body.dataset.rowPending);
    const said = run(fitProgram, [shown, path.join(work, 'said.bmp')]).stdout;
    const found = /\(auto: ([^;)]*)/.exec(said);
    assert.equal(Boolean(found), expectSeen, said);
    const row = await rowState(page);
    assert.deepEqual(row.map(({ dither, seen }) => (dither === 'auto' ? seen : '')),
      row.map(({ dither }) => (dither === 'auto' && found ? `Took it as ${found[1]}` : '')), said);
  }
  assert.deepEqual(problems, []);
});

test('a click or an arrow key on the row chooses that dither: the menu, the preview and the download follow', async () => {
  const { page, problems } = opened;
  await choose(page, picture);
  await setChoices(page, choices);
  const names = await page.$$eval('#dither option', (entries) => entries.map((e) => e.value));
  const chosen = names.length - 2;
  await page.click(`#dither-row button[data-dither="${names[chosen]}"]`);
  assert.equal(await page.inputValue('#dither'), names[chosen]);
  const row = await rowState(page);
  assert.deepEqual(row.map(({ checked }) => checked), names.map((_, i) => String(i === chosen)));
  // One stop for Tab, the chosen entry; the arrow keys move along the row.
  assert.deepEqual(row.map(({ tabIndex }) => tabIndex), names.map((_, i) => (i === chosen ? 0 : -1)));
  assert.deepEqual(await previewGrays(page), await rowGrays(page, chosen));
  let calc = await download(page, '#get-calc');
  assert.ok(calc.bytes.equals(nativeGrays([...options, `--dither=${names[chosen]}`]).calc), names[chosen]);

  // The download took the focus; back to the row.
  await page.focus('#dither-row button[aria-checked="true"]');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.inputValue('#dither'), names[chosen + 1]);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.dither), names[chosen + 1]);
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.inputValue('#dither'), names[0]);
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.inputValue('#dither'), names[chosen]);
  calc = await download(page, '#get-calc');
  assert.ok(calc.bytes.equals(nativeGrays([...options, `--dither=${names[chosen]}`]).calc), 'by keys');
  await page.focus('#dither-row button[aria-checked="true"]');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'framing');
  // The menu chooses in the row too.
  await setChoices(page, { dither: names[1] });
  assert.deepEqual((await rowState(page)).map(({ checked }) => checked), names.map((_, i) => String(i === 1)));
  assert.deepEqual(problems, []);
});

test('while a .85s file is shown the row is off and empty; a picture brings it back', async () => {
  const { page, problems } = opened;
  const out = tempDir();
  assert.equal(run(fitProgram, ['--calc', picture, path.join(out, 'Velmora.85s')]).status, 0);
  await choose(page, path.join(out, 'Velmora.85s'));
  assert.ok((await rowState(page)).every(({ disabled }) => disabled));
  for (let i = 0; i < (await rowState(page)).length; ++i) {
    assert.ok((await rowGrays(page, i)).every((gray) => gray === 0), `entry ${i} was not cleared`);
  }
  await choose(page, picture);
  assert.ok((await rowState(page)).every(({ disabled }) => !disabled));
  assert.ok((await rowGrays(page, 0)).some((gray) => gray !== 0));
  fs.rmSync(out, { recursive: true });
  assert.deepEqual(problems, []);
});
