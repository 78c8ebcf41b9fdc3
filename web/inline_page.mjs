// Puts the page together as one file: every stylesheet and script that
// index.html names by <link rel="stylesheet" href="..."> or
// <script src="..."></script> is written into it, and the page's
// Content-Security-Policy allows exactly those by their SHA-256 hashes in
// place of 'self'. A file named by
// <script type="application/octet-stream;base64" id="..." src="..."></script>
// (the core's WebAssembly) is written in as base64, a block of data that the
// browser keeps as text and never runs. One file opens at once from the disk
// or a server: the browser asks for nothing more before it runs the page.
//   node inline_page.mjs INDEX_HTML OUTPUT_HTML FOLDER...
// Each named file is taken from the first FOLDER that holds it.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const [source, output, ...folders] = process.argv.slice(2);
if (!source || !output || folders.length === 0) {
  console.error('usage: node inline_page.mjs INDEX_HTML OUTPUT_HTML FOLDER...');
  process.exit(2);
}

function fail(text) {
  console.error(`inline_page: ${text}`);
  process.exit(1);
}

function contents(name, encoding = 'utf8') {
  for (const folder of folders) {
    const file = path.join(folder, name);
    if (fs.existsSync(file)) {
      return fs.readFileSync(file, encoding);
    }
  }
  return fail(`${name}, named by ${source}, is in none of ${folders.join(', ')}`);
}

// Text that would end the element early or change how the HTML parser reads
// it (a comment opened inside a script) can't be written inside it. Line
// ends are made LF, as the parser makes them before the browser hashes the
// element's text.
function inlined(name, element) {
  const text = contents(name).replace(/\r\n?/g, '\n');
  if (/<\/(script|style)|<!--|<script/i.test(text)) {
    fail(`${name} holds text that can't stand inside a <${element}> element`);
  }
  return text;
}

const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const hashes = { script: [], style: [] };
let page = fs.readFileSync(source, 'utf8');

page = page.replace(/<link rel="stylesheet" href="([^"]+)">/g, (_, name) => {
  const css = inlined(name, 'style');
  hashes.style.push(hash(css));
  return `<style>${css}</style>`;
});
// Base64 has no "<", so it can't end the element.
const dataType = 'application/octet-stream;base64';
page = page.replace(new RegExp(`<script type="${dataType}" id="([^"]+)" src="([^"]+)"></script>`, 'g'),
  (_, id, name) => `<script type="${dataType}" id="${id}">${contents(name, 'base64')}</script>`);
page = page.replace(/<script src="([^"]+)"><\/script>/g, (_, name) => {
  const script = inlined(name, 'script');
  hashes.script.push(hash(script));
  return `<script>${script}</script>`;
});
if (/<script [^>]*src=|<link [^>]*rel="stylesheet"/.test(page)) {
  fail(`${source} names a script or stylesheet in a form this does not write in`);
}

for (const kind of ['script', 'style']) {
  const directive = new RegExp(`(${kind}-src )'self'`);
  if (hashes[kind].length > 0) {
    if (!directive.test(page)) {
      fail(`the Content-Security-Policy in ${source} has no ${kind}-src 'self' to put the hashes in`);
    }
    page = page.replace(directive, `$1${hashes[kind].join(' ')}`);
  }
}

fs.writeFileSync(output, page);
