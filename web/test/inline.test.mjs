// inline_page.mjs, which puts the page together as one file: a small page of
// its own put together and loaded under its policy, and the pages it must
// refuse to put together.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { launch, run, sourceDir, tempDir } from './harness.mjs';

const tool = path.join(sourceDir, 'web', 'inline_page.mjs');
const work = tempDir();
let browser;
before(async () => { browser = await launch(); });
after(async () => {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// Bytes that base64 must carry whole, "<", "/" and "s" among them.
const dataBytes = [0, 255, 60, 47, 115, 128];
const policy = "default-src 'none'; script-src 'self'; style-src 'self'";
// Files written with CR LF line ends, as a Windows checkout may have them.
const crlf = (lines) => lines.join('\r\n') + '\r\n';
const parts = {
  'index.html': crlf(['<!doctype html>', '<html lang="en"><head><meta charset="utf-8">',
    `<meta http-equiv="Content-Security-Policy" content="${policy}">`, '<title>parts</title>',
    '<link rel="stylesheet" href="look.css">', '</head><body><p id="line">A line.</p>',
    '<script type="application/octet-stream;base64" id="data" src="data.bin"></script>',
    '<script src="run.js"></script>', '</body></html>']),
  'look.css': crlf(['p {', '  color: rgb(1, 2, 3);', '}']),
  'run.js': crlf(["const bytes = atob(document.getElementById('data').textContent);",
    "document.body.dataset.bytes = Array.from(bytes, (c) => c.charCodeAt(0)).join(',');",
    "document.body.dataset.ready = '1';"]),
};

// Writes the parts, with changes, into a folder of their own and runs the tool.
function putTogether(name, changes = {}) {
  const folder = path.join(work, name);
  fs.mkdirSync(folder);
  for (const [file, text] of Object.entries({ ...parts, ...changes })) {
    if (text !== null) {
      fs.writeFileSync(path.join(folder, file), text);
    }
  }
  fs.writeFileSync(path.join(folder, 'data.bin'), Buffer.from(dataBytes));
  const output = path.join(folder, 'page.html');
  const result = run('node', [tool, path.join(folder, 'index.html'), output, folder]);
  return { output, result };
}

test('a page put together runs under its policy from the disk, asking for nothing more', async () => {
  const { output, result } = putTogether('whole');
  assert.equal(result.status, 0, result.stderr);
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = [];
  const requests = [];
  page.on('console', (message) => problems.push(`console ${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => problems.push('uncaught: ' + error.message));
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(pathToFileURL(output).href);
  await page.waitForSelector('body[data-ready]', { state: 'attached', timeout: 10000 });
  assert.equal(await page.evaluate(() => document.body.dataset.bytes), dataBytes.join(','));
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('line')).color), 'rgb(1, 2, 3)');
  assert.deepEqual(requests, [pathToFileURL(output).href]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('refuses what it can\'t write into the page, naming the file and the fault', () => {
  const cases = [
    ['script-end', { 'run.js': 'const s = "</script>";\n' }, 'run.js holds text that can\'t stand inside a <script>'],
    ['comment', { 'run.js': 'const s = "<!--";\n' }, 'run.js holds text that can\'t stand inside a <script>'],
    ['style-end', { 'look.css': 'p { color: red; } </style>\n' }, 'look.css holds text that can\'t stand inside a <style>'],
    ['missing', { 'run.js': null }, 'run.js, named by'],
    ['no-self', { 'index.html': parts['index.html'].replace("script-src 'self'", "script-src 'none'") },
      'has no script-src \'self\' to put the hashes in'],
  ];
  for (const [name, changes, fault] of cases) {
    const { output, result } = putTogether(name, changes);
    assert.equal(result.status, 1, name);
    assert.ok(result.stderr.includes(fault), `${name}: ${result.stderr}`);
    assert.equal(fs.existsSync(output), false, `${name}: a page was written`);
  }
});
