// What the page's browser tests share: Debian's chromium driven by
// playwright-core, a small static server on 127.0.0.1, the page's files, the
// native programs to compare with, and test pictures made with ImageMagick.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

// A test that can't run here ends with status 77, which CTest reports as
// skipped, and leaves its reason in the file TONEMILL_SKIP_NOTE names, for
// ctest's summary; with TONEMILL_PAGE_TESTS_REQUIRED=1 (as in CI) it fails instead.
export const SKIPPED = 77;
export const required = process.env.TONEMILL_PAGE_TESTS_REQUIRED === '1';
export function skipAll(reason) {
  console.log((required ? 'failed, since the page tests are required: ' : 'skipped: ') + reason);
  const note = process.env.TONEMILL_SKIP_NOTE;
  if (!required && note) {
    fs.mkdirSync(path.dirname(note), { recursive: true });
    fs.writeFileSync(note, reason + '\n');
  }
  process.exit(required ? 1 : SKIPPED);
}

// Skips one test when something it needs is missing, or fails it when required.
export function skipUnless(t, present, reason) {
  if (!present) {
    if (required) {
      throw new Error(reason);
    }
    t.skip(reason);
  }
  return present;
}

let playwright;
try {
  playwright = await import('playwright-core');
} catch (error) {
  skipAll('playwright-core is not installed: run "npm ci" in web/test');
}

export const pageDir = process.env.TONEMILL_PAGE_DIR;
export const sourceDir = process.env.TONEMILL_SOURCE_DIR || path.resolve(import.meta.dirname, '../..');
export const fitProgram = process.env.TONEMILL_FIT;
export const previewProgram = process.env.TONEMILL_PREVIEW;
// The photo the test pictures are made from (examples/make_examples.sh says where it comes from).
export const photo = path.join(sourceDir, 'examples', 'coffee.jpg');
if (!pageDir || !fs.existsSync(path.join(pageDir, 'index.html'))) {
  skipAll('the page was not built (TONEMILL_PAGE_DIR)');
}

// Where a test keeps what it made for people to look at (the screenshot, the figures).
export const outDir = process.env.TONEMILL_TEST_OUT || fs.mkdtempSync(path.join(os.tmpdir(), 'tonemill-page-'));
fs.mkdirSync(outDir, { recursive: true });

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'tonemill-page-test-'));
}

export function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) {
        return candidate;
      }
    }
  }
  return null;
}

export async function launch(extraArgs = []) {
  const executablePath = process.env.CHROMIUM || findOnPath(['chromium', 'chromium-browser']);
  if (!executablePath) {
    skipAll('chromium was not found');
  }
  // Chromium's sandbox refuses to start as root.
  const args = [...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []), ...extraArgs];
  return playwright.chromium.launch({ executablePath, args });
}

export function pageUrl() {
  return pathToFileURL(path.join(pageDir, 'index.html')).href;
}

// The page's own files: every file in its folder.
export function pageFiles() {
  return fs.readdirSync(pageDir).filter((name) => fs.statSync(path.join(pageDir, name)).isFile());
}

// A static server for the page's folder on 127.0.0.1, on a free port. It
// keeps the paths asked for.
export async function startServer() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const asked = [];
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname).replace(/^\/+/, '') ||
      'index.html';
    asked.push(name);
    const file = path.join(pageDir, name);
    if (name.includes('..') || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(name)] || 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  return { url, asked, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Opens the page and waits until its core is ready. Keeps every console
// message of type error or warning, every uncaught error and every request.
export async function openPage(browser, url = pageUrl(), contextOptions = {}) {
  const context = await browser.newContext({ acceptDownloads: true, ...contextOptions });
  const page = await context.newPage();
  const problems = [];
  const requests = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') {
      problems.push(`console ${message.type()}: ${message.text()}`);
    }
  });
  page.on('pageerror', (error) => problems.push('uncaught: ' + error.message));
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(url);
  await page.waitForSelector('body[data-ready]', { state: 'attached', timeout: 10000 });
  return { page, context, problems, requests };
}

export async function status(page) {
  return (await page.textContent('#status')).trim();
}

// Gives the page a file through its file input and waits until it has
// taken it in.
export async function choose(page, file) {
  await page.setInputFiles('#file', file);
  await page.waitForFunction(() => !document.body.dataset.busy && !document.getElementById('status')
    .textContent.startsWith('Reading'));
}

// Clicks a download button and gives the downloaded file's name and bytes.
// Headless Chromium was seen to drop, now and then, a download clicked within
// a few milliseconds of the one before (with a fast tonemill-fit between
// them): a short pause first keeps the test from depending on that speed.
export async function download(page, selector) {
  await page.waitForTimeout(150);
  const [saved] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return { name: saved.suggestedFilename(), bytes: fs.readFileSync(await saved.path()) };
}

// Sets the page's choices: any of framing, dither, brightness, contrast,
// stretch, display and measured, by the values of its controls.
export async function setChoices(page, choices) {
  await page.evaluate((values) => {
    const fire = (element, type) => element.dispatchEvent(new Event(type, { bubbles: true }));
    for (const [id, value] of Object.entries(values)) {
      const element = document.getElementById(id);
      if (element.type === 'checkbox') {
        element.checked = value;
        fire(element, 'change');
      } else {
        element.value = String(value);
        fire(element, element.tagName === 'SELECT' ? 'change' : 'input');
      }
    }
  }, choices);
}

export function run(program, args, options = {}) {
  return spawnSync(program, args, { encoding: 'utf8', ...options });
}

export function magick(args) {
  execFileSync('convert', args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

// Reads an uncompressed 8-bit or 24-bit BMP with the 40-byte header and gives
// its width, height and gray per pixel (the blue byte), rows from the top.
export function readBmpGrays(bytes) {
  const offset = bytes.readUInt32LE(10);
  const width = bytes.readInt32LE(18);
  const height = bytes.readInt32LE(22);
  const bits = bytes.readUInt16LE(28);
  const rowSize = Math.ceil((width * bits) / 32) * 4;
  const grays = new Uint8Array(width * Math.abs(height));
  for (let y = 0; y < Math.abs(height); ++y) {
    const row = offset + rowSize * (height > 0 ? height - 1 - y : y);
    for (let x = 0; x < width; ++x) {
      const index = bits === 8 ? bytes[row + x] : null;
      grays[y * width + x] = bits === 8 ? bytes[54 + index * 4] : bytes[row + x * 3];
    }
  }
  return { width, height: Math.abs(height), grays };
}

// The preview canvas's 128x64 pixels, as grays (the red byte), read through
// a copy so that the page's own canvas is never read back.
export async function previewGrays(page) {
  return page.evaluate(() => {
    const preview = document.getElementById('preview');
    const copy = document.createElement('canvas');
    copy.width = preview.width;
    copy.height = preview.height;
    const context = copy.getContext('2d', { willReadFrequently: true });
    context.drawImage(preview, 0, 0);
    const rgba = context.getImageData(0, 0, copy.width, copy.height).data;
    return Array.from({ length: rgba.length / 4 }, (_, i) => rgba[i * 4]);
  });
}
