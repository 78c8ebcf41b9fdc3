// The page loads from disk and from a server, asks for nothing but its own
// files, logs no error, and keeps to its Content-Security-Policy.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import fs from 'node:fs';

import {
  choose, launch, openPage, pageDir, pageFiles, run, skipUnless, sourceDir, startServer, status, tempDir,
} from './harness.mjs';

const example = path.join(sourceDir, 'examples', 'mountains.bmp');
let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// Loads the page, converts the example picture and checks that every request
// was for one of the page's files (or a blob: or data: URL of its own making).
async function loadsAndConverts(url, ownUrl) {
  const { page, context, problems, requests } = await openPage(browser, url);
  assert.equal(await status(page), 'Choose a picture to begin.');
  await choose(page, example);
  assert.equal(await status(page), 'mountains.bmp, 128x64 pixels.');
  assert.equal(await page.isEnabled('#get-calc'), true);
  const own = new Set(pageFiles().map((name) => ownUrl(name)));
  own.add(ownUrl('').replace(/\/$/, '/'));
  const foreign = requests.filter((request) => !own.has(request) && !/^(blob|data):/.test(request));
  assert.deepEqual(foreign, [], 'requests beyond the page\'s own files');
  assert.deepEqual(problems, []);
  await context.close();
  return requests;
}

test('loads from disk (file://) and converts, with no console error or foreign request', async () => {
  const requests = await loadsAndConverts(undefined, (name) => pathToFileURL(path.join(pageDir, name)).href);
  assert.ok(requests.some((request) => request.endsWith('/tonemill-core.js')));
});

test('loads from a local server on 127.0.0.1, which is asked only for the page\'s files', async () => {
  const server = await startServer();
  try {
    await loadsAndConverts(server.url, (name) => server.url + name);
    const files = new Set(pageFiles());
    assert.deepEqual(server.asked.filter((name) => !files.has(name) && name !== 'index.html'), []);
    assert.ok(server.asked.includes('tonemill-core.js'));
  } finally {
    await server.close();
  }
});

test('the zip holds the whole page, which works unpacked', async (t) => {
  const zip = process.env.TONEMILL_PAGE_ZIP;
  if (!skipUnless(t, zip && fs.existsSync(zip) && process.env.CMAKE_COMMAND, 'no tonemill-page.zip to unpack')) {
    return;
  }
  const unpacked = tempDir();
  try {
    assert.equal(run(process.env.CMAKE_COMMAND, ['-E', 'tar', 'xf', zip], { cwd: unpacked }).status, 0);
    const folder = path.join(unpacked, path.basename(pageDir));
    assert.deepEqual(fs.readdirSync(folder).sort(), pageFiles().sort());
    await loadsAndConverts(pathToFileURL(path.join(folder, 'index.html')).href,
      (name) => pathToFileURL(path.join(folder, name)).href);
  } finally {
    fs.rmSync(unpacked, { recursive: true, force: true });
  }
});

test('the Content-Security-Policy refuses network requests, eval and inline scripts', async () => {
  const server = await startServer();
  try {
    const { page, context, problems } = await openPage(browser, server.url);
    const outcome = await page.evaluate(async (target) => {
      const result = {};
      try {
        await fetch(target + 'index.html');
        result.fetch = 'allowed';
      } catch (error) {
        result.fetch = 'refused';
      }
      // A string given to setTimeout is evaluated like eval().
      window.evaluated = 'refused';
      setTimeout('window.evaluated = "allowed"', 0);
      await new Promise((resolve) => setTimeout(resolve, 50));
      result.eval = window.evaluated;
      window.inline = 'refused';
      const script = document.createElement('script');
      script.textContent = 'window.inline = "allowed"';
      document.head.append(script);
      result.inline = window.inline;
      return result;
    }, server.url);
    assert.deepEqual(outcome, { fetch: 'refused', eval: 'refused', inline: 'refused' });
    // The refusals are reported by the browser; nothing else is.
    assert.ok(problems.length >= 1 && problems.every((line) => /Content Security Policy/i.test(line)),
      problems.join('\n'));
    await context.close();
  } finally {
    await server.close();
  }
});

test('shows the preview at 4x with crisp pixels beside the picture', async () => {
  const { page, context } = await openPage(browser, undefined, { viewport: { width: 1200, height: 900 } });
  const shown = await page.evaluate(() => {
    const preview = document.getElementById('preview');
    const source = document.getElementById('source').getBoundingClientRect();
    return {
      size: [preview.clientWidth, preview.clientHeight],
      rendering: getComputedStyle(preview).imageRendering,
      beside: preview.getBoundingClientRect().top === source.top && preview.getBoundingClientRect().left > source.right,
    };
  });
  assert.deepEqual(shown, { size: [512, 256], rendering: 'pixelated', beside: true });
  await context.close();
});

test('fits a phone screen: nothing wider than 360 pixels, every control reachable by Tab', async () => {
  const { page, context, problems } = await openPage(browser, undefined, { viewport: { width: 360, height: 740 } });
  await choose(page, example);
  const widest = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(widest <= 360, `the page is ${widest} pixels wide`);
  // Tab through the page and collect the controls that take the focus.
  const reached = new Set();
  for (let i = 0; i < 20; ++i) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => document.activeElement.id));
  }
  for (const id of ['file', 'framing', 'dither', 'brightness', 'contrast', 'stretch', 'display', 'get-calc', 'get-bmp']) {
    assert.ok(reached.has(id), `${id} is not reached by Tab`);
  }
  assert.deepEqual(problems, []);
  await context.close();
});
