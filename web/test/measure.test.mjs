// The page's figures: its weight, the time from choosing a 12-megapixel JPEG
// to the first preview, and the time from a change of choice to the redrawn
// preview. Times are printed and kept in figures.json, not judged: they
// depend on the machine. Also takes the screenshot kept for the README.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';
import { after, before, test } from 'node:test';

import {
  launch, magick, openPage, outDir, pageDir, pageFiles, photo, setChoices, sourceDir, status, tempDir,
} from './harness.mjs';

const work = tempDir();
const bigJpeg = path.join(work, 'photo-12mp.jpg');
const bigPng = path.join(work, 'photo-2048x2048.png');
const figures = {};
let browser;
before(async () => {
  // The photo enlarged to 4000x3000, 12 megapixels, as a camera would save it.
  magick([photo, '-resize', '4000x3000!', '-quality', '92', bigJpeg]);
  // The largest PNG that the page hands to the core at full size.
  magick([photo, '-resize', '2048x2048!', '-strip', bigPng]);
  browser = await launch();
});
after(async () => {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
  fs.writeFileSync(path.join(outDir, 'figures.json'), JSON.stringify(figures, null, 2) + '\n');
  console.log('figures:\n' + JSON.stringify(figures, null, 2));
});

const tenths = (value) => Math.round(value * 10) / 10;
const quantile = (values, q) => tenths([...values].sort((a, b) => a - b)[Math.floor((values.length - 1) * q)]);
const median = (values) => quantile(values, 0.5);

test('page weight: all its files under 400 KB', () => {
  const files = Object.fromEntries(pageFiles().map((name) => [name, fs.statSync(path.join(pageDir, name)).size]));
  const total = Object.values(files).reduce((sum, size) => sum + size, 0);
  const gzipped = pageFiles().reduce((sum, name) => sum + zlib.gzipSync(fs.readFileSync(path.join(pageDir, name))).length, 0);
  figures.page_bytes = total;
  figures.page_bytes_gzipped = gzipped;
  figures.page_files = files;
  assert.ok(total < 400 * 1024, `the page's files weigh ${total} bytes`);
});

// docs/page.md states the weight in its table: "| The page's weight, its one
// file | N KB (M KB compressed". Each must be within 15% of what is measured
// here, or the text no longer tells the truth (a KB is 1000 bytes there).
test('the page\'s weight that docs/page.md states is the measured one, within 15%', () => {
  const text = fs.readFileSync(path.join(sourceDir, 'docs', 'page.md'), 'utf8');
  const stated = text.match(/^\| The page's weight, its one file \| (\d+) KB \((\d+) KB compressed/m);
  assert.ok(stated, 'docs/page.md has no row "The page\'s weight, its one file | N KB (M KB compressed"');
  const rows = [['the page', Number(stated[1]), figures.page_bytes / 1000],
    ['the page compressed', Number(stated[2]), figures.page_bytes_gzipped / 1000]];
  for (const [what, claimed, measured] of rows) {
    assert.ok(Math.abs(claimed - measured) <= 0.15 * measured,
      `docs/page.md says ${what} is ${claimed} KB; it is ${measured.toFixed(1)} KB`);
  }
});

// Chooses a file and gives the page's own figure for it: from the file
// input's change event to the first preview drawn.
async function firstPreview(page, file) {
  await page.evaluate(() => { delete document.body.dataset.firstPreviewMs; });
  const started = Date.now();
  await page.setInputFiles('#file', file);
  await page.waitForFunction(() => document.body.dataset.firstPreviewMs !== undefined, null, { timeout: 30000 });
  return { page_ms: Number(await page.evaluate(() => document.body.dataset.firstPreviewMs)), wall_ms: Date.now() - started };
}

test('time from choosing a 12-megapixel JPEG to its first preview', async () => {
  const { page, context, problems } = await openPage(browser);
  const runs = [];
  for (let i = 0; i < 5; ++i) {
    runs.push(await firstPreview(page, bigJpeg));
  }
  // 4 times the screen under the framing that needs most: 4 x 128 across.
  assert.equal(await status(page), 'photo-12mp.jpg, 4000x3000 pixels, shrunk by the browser to 512x384.');
  figures.first_preview_12mp_jpeg_ms = {
    first: runs[0].page_ms,
    median_of_5: median(runs.map((run) => run.page_ms)),
    median_of_5_from_the_test: median(runs.map((run) => run.wall_ms)),
  };
  assert.deepEqual(problems, []);
  await context.close();
});

// The least a page takes to the same point here: a line of text and one
// script that marks itself ready, loaded from the disk as the page is.
function emptyPage() {
  const folder = path.join(work, 'empty-page');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'index.html'), '<!doctype html>\n<html lang="en"><head><meta charset="utf-8">' +
    '<title>empty</title><script src="ready.js" defer></script></head><body><p>An empty page.</p></body></html>\n');
  fs.writeFileSync(path.join(folder, 'ready.js'),
    "document.body.dataset.readyAt = performance.now().toFixed(1);\ndocument.body.dataset.ready = '1';\n");
  return pathToFileURL(path.join(folder, 'index.html')).href;
}

// From navigation to the page's ready state (its core started, the menus
// built, the first update drawn), and the parts of it the page marks; and
// the browser's first paint of the page's text (first-contentful-paint), which
// comes after ready since the scripts run before the page is laid out. The
// empty page is loaded after each, for the floor on this machine at this load.
test('time from navigation to the page ready', async () => {
  const runs = [];
  const floor = [];
  const empty = emptyPage();
  for (let i = 0; i < 15; ++i) {
    const { page, context, problems } = await openPage(browser);
    runs.push(await page.evaluate(async () => {
      const mark = (name) => performance.getEntriesByName(name, 'mark')[0].startTime;
      const ready = Number(document.body.dataset.readyAt);
      const firstPaint = await new Promise((resolve) => new PerformanceObserver((list, observer) => {
        const paint = list.getEntries().find((entry) => entry.name === 'first-contentful-paint');
        if (paint) {
          observer.disconnect();
          resolve(paint.startTime);
        }
      }).observe({ type: 'paint', buffered: true }));
      return {
        ready, script: mark('script'), core: mark('core') - mark('script'), choices: mark('choices') - mark('core'),
        first_update: ready - mark('choices'), dom_interactive: performance.getEntriesByType('navigation')[0].domInteractive,
        first_paint: firstPaint,
      };
    }));
    assert.deepEqual(problems, []);
    await context.close();
    const emptyLoad = await openPage(browser, empty);
    floor.push(Number(await emptyLoad.page.evaluate(() => document.body.dataset.readyAt)));
    await emptyLoad.context.close();
  }
  const of = (key) => runs.map((run) => run[key]);
  figures.ready_from_navigation_ms = {
    median_of_15: median(of('ready')), fastest: tenths(Math.min(...of('ready'))), slowest: tenths(Math.max(...of('ready'))),
    empty_page_median_of_15: median(floor), load_average: os.loadavg().map(tenths),
    medians: {
      dom_interactive: median(of('dom_interactive')), page_script_runs: median(of('script')),
      core_started: median(of('core')), menus_built: median(of('choices')), first_update: median(of('first_update')),
      first_contentful_paint: median(of('first_paint')),
    },
  };
});

// Changes one choice at a time and measures, in the page, from the change to
// the next frame after the preview was redrawn; the core's conversion alone
// (tm_fit) is kept by the kind of change.
async function updateTimes(page, changes, conversion = {}) {
  const times = [];
  for (const change of changes) {
    times.push(await page.evaluate(async ([id, value]) => {
      const element = document.getElementById(id);
      const started = performance.now();
      element.value = String(value);
      element.dispatchEvent(new Event(element.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      return performance.now() - started;
    }, change));
    (conversion[change[0]] ||= []).push(Number(await page.evaluate(() => document.body.dataset.fitMs)));
  }
  return times;
}

test('time from a change of choice to the updated preview', async () => {
  const { page, context, problems } = await openPage(browser);
  // Each menu's entries, the default (the first) last.
  const entries = (id) => page.$$eval(`#${id} option`, (options) => options.map((option) => option.value));
  const dithers = await entries('dither');
  const framings = await entries('framing');
  const changes = [];
  for (let round = 0; round < 3; ++round) {
    for (const dither of [...dithers.slice(1), dithers[0]]) {
      changes.push(['dither', dither]);
    }
    for (const framing of [...framings.slice(1), framings[0]]) {
      changes.push(['framing', framing]);
    }
    for (const brightness of [10, -10, 0]) {
      changes.push(['brightness', brightness]);
    }
  }
  const pictures = [['photo_jpeg_600x400', photo], ['photo_jpeg_12mp', bigJpeg], ['photo_png_2048x2048', bigPng]];
  for (const [name, file] of pictures) {
    figures[`first_preview_${name}_ms`] = (await firstPreview(page, file)).page_ms;
    if (file === bigPng) {
      assert.equal(await status(page), 'photo-2048x2048.png, 2048x2048 pixels.', 'the largest picture taken whole');
    }
    const conversion = {};
    const times = await updateTimes(page, changes, conversion);
    console.log(`update times of ${name}, ms: ${times.map(tenths).join(' ')}`);
    const byDither = {};
    for (const dither of dithers) {
      await setChoices(page, { dither });
      byDither[await page.evaluate(() => document.getElementById('dither').selectedOptions[0].text)] =
        Number(await page.evaluate(() => document.body.dataset.renderMs));
    }
    figures[`update_${name}_ms`] = {
      median: median(times), p90: quantile(times, 0.9), max: tenths(Math.max(...times)), core_and_draw_by_dither: byDither,
      conversion_by_change: Object.fromEntries(Object.entries(conversion).map(([id, values]) =>
        [id, { median: median(values), max: tenths(Math.max(...values)) }])),
    };
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('screenshots of the page with a converted photo, on a desktop and a phone', async () => {
  const screens = [['page-screenshot.png', { width: 1120, height: 790 }], ['page-phone.png', { width: 390, height: 844 }]];
  for (const [name, viewport] of screens) {
    const { page, context, problems } = await openPage(browser, undefined, { viewport });
    await firstPreview(page, photo);
    const file = path.join(outDir, name);
    await page.screenshot({ path: file, fullPage: true });
    assert.ok(fs.statSync(file).size > 0);
    figures[name] = file;
    assert.deepEqual(problems, []);
    await context.close();
  }
});
