// The page loads from disk and from a server, asks for nothing but its own
// files, logs no error, and keeps to its Content-Security-Policy.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import fs from 'node:fs';

import {
  choose, download, launch, openPage, pageDir, pageFiles, pageUrl, run, skipUnless, sourceDir, startServer, status,
  tempDir,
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
  // The page is one file, its stylesheet and scripts written into it.
  assert.deepEqual(requests.filter((request) => !/^(blob|data):/.test(request)), [pageUrl()]);
});

test('loads from a local server on 127.0.0.1, which is asked only for the page\'s files', async () => {
  const server = await startServer();
  try {
    await loadsAndConverts(server.url, (name) => server.url + name);
    const files = new Set(pageFiles());
    assert.deepEqual(server.asked.filter((name) => !files.has(name) && name !== 'index.html'), []);
    assert.deepEqual(server.asked, ['index.html']);
  } finally {
    await server.close();
  }
});

// The page decodes its WebAssembly with Uint8Array.fromBase64, or through
// atob where a browser lacks it: both give the same core.
test('starts without Uint8Array.fromBase64 too, and makes the same Velmora.85s', async () => {
  const files = [];
  for (const withFromBase64 of [true, false]) {
    const context = await browser.newContext({ acceptDownloads: true });
    if (!withFromBase64) {
      await context.addInitScript(() => { delete Uint8Array.fromBase64; });
    }
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push('uncaught: ' + error.message));
    await page.goto(pageUrl());
    await page.waitForSelector('body[data-ready]', { state: 'attached', timeout: 10000 });
    assert.equal(await page.evaluate(() => typeof Uint8Array.fromBase64), withFromBase64 ? 'function' : 'undefined');
    await choose(page, example);
    assert.equal(await status(page), 'mountains.bmp, 128x64 pixels.');
    files.push((await download(page, '#get-calc')).bytes);
    assert.deepEqual(problems, []);
    await context.close();
  }
  assert.ok(files[0].equals(files[1]));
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
      // An image from the page's own server: the page draws only its own
      // blob: and data: images.
      result.image = await new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve('allowed');
        image.onerror = () => resolve('refused');
        image.src = target + 'picture.png';
      });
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
    assert.deepEqual(outcome, { fetch: 'refused', image: 'refused', eval: 'refused', inline: 'refused' });
    // Nothing but the page itself reached the server.
    assert.deepEqual(server.asked, ['index.html']);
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
  for (let i = 0; i < 30; ++i) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => document.activeElement.id));
  }
  for (const id of ['file', 'turn-left', 'turn-right', 'framing', 'dither', 'brightness', 'contrast', 'viewing-distance',
    'background', 'stretch', 'mirror', 'invert', 'display', 'get-calc', 'get-bmp']) {
    assert.ok(reached.has(id), `${id} is not reached by Tab`);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('the menus and sliders come from the core: tonemill-fit\'s names, order, defaults and ranges', async () => {
  const { page, context, problems } = await openPage(browser);
  const menus = await page.evaluate(() => Object.fromEntries(['framing', 'dither'].map((id) => {
    const menu = document.getElementById(id);
    return [id, { values: [...menu.options].map((entry) => entry.value), chosen: menu.value,
      labels: [...menu.options].map((entry) => entry.text) }];
  })));
  // The names and the order of tonemill-fit --help, the default first.
  assert.deepEqual(menus.framing.values, ['letterbox', 'fill', 'stretch']);
  assert.deepEqual(menus.dither.values,
    ['auto', 'dbs', 'dbs-lines', 'dbs-blur', 'floyd-steinberg', 'atkinson', 'ordered', 'blue-noise', 'none']);
  assert.equal(menus.framing.chosen, 'letterbox');
  assert.equal(menus.dither.chosen, 'auto');
  for (const { labels } of Object.values(menus)) {
    assert.equal(new Set(labels).size, labels.length, 'labels used twice');
    assert.ok(labels.every((label) => label.length > 0));
  }
  assert.equal(menus.dither.labels[4], 'Floyd\u2013Steinberg', 'UTF-8 from the core');
  const sliders = await page.evaluate(() => ['brightness', 'contrast', 'viewing-distance'].map((id) => {
    const slider = document.getElementById(id);
    return { id, min: slider.min, max: slider.max, value: slider.value,
      shown: document.getElementById(id + '-value').textContent };
  }));
  assert.deepEqual(sliders, [
    { id: 'brightness', min: '-100', max: '100', value: '0', shown: '0' },
    { id: 'contrast', min: '0', max: '10', value: '1', shown: '1.00' },
    { id: 'viewing-distance', min: '15', max: '100', value: '30', shown: '30' },
  ]);
  assert.equal(await page.inputValue('#background'), '#ffffff');
  // Nothing of it is written in the page's HTML.
  const html = fs.readFileSync(path.join(pageDir, 'index.html'), 'utf8');
  assert.doesNotMatch(html, /<option value="(letterbox|dbs|[0-9])"/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the core\'s C interface refuses what is out of range, NaN included, with a message', async () => {
  const { page, context, problems } = await openPage(browser);
  const outcomes = await page.evaluate(() => {
    const call = (name, types, args) => core.ccall(name, 'number', types, args);
    const message = () => core.UTF8ToString(call('tm_message', [], []));
    // One gray pixel to convert, with each choice set in turn.
    const pixel = call('tm_input', ['number'], [4]);
    core.HEAPU8.fill(128, pixel, pixel + 4);
    const set = (setter, name, value) => {
      const ok = call(`tm_set_${setter}`, ['string', typeof value === 'string' ? 'string' : 'number'], [name, value]);
      return [ok, ok ? '' : message(), call('tm_fit', ['number', 'number'], [1, 1])];
    };
    const nameOf = (kind, index) => {
      const pointer = call(`tm_${kind}_name`, ['number'], [index]);
      return [pointer, message()];
    };
    return {
      good: [set('number', 'brightness', -100), set('number', 'contrast', 10)],
      framingPast: set('choice', 'framing', 3),
      framingBelow: set('choice', 'framing', -1),
      ditherPast: set('choice', 'dither', 9),
      turnPast: set('choice', 'rotate', 4),
      distanceEnds: [set('number', 'viewing-distance', 15), set('number', 'viewing-distance', 100)],
      distanceNear: set('number', 'viewing-distance', 14.5),
      distanceNaN: set('number', 'viewing-distance', NaN),
      backgroundHex: set('text', 'background', '#1A2b3C'),
      backgroundShort: set('text', 'background', '#fff'),
      brightnessHigh: set('number', 'brightness', 100.5),
      brightnessNaN: set('number', 'brightness', NaN),
      contrastLow: set('number', 'contrast', -0.01),
      contrastNaN: set('number', 'contrast', NaN),
      contrastInfinite: set('number', 'contrast', Infinity),
      kindWrong: set('number', 'dither', 1),
      ditherName: nameOf('dither', 9),
      optionName: nameOf('option', 13),
      framingLabel: [call('tm_framing_label', ['number'], [-1]), message()],
      lastFramingName: core.UTF8ToString(call('tm_framing_name', ['number'], [2])),
      rangeUnknown: [call('tm_option_range', ['string'], ['viewing_distance']), message()],
    };
  });
  // A refused choice leaves the one before, so the pixel still converts.
  assert.deepEqual(outcomes, {
    good: [[1, '', 1], [1, '', 1]],
    framingPast: [0, 'no framing 3: the framings are 0 to 2', 1],
    framingBelow: [0, 'no framing -1: the framings are 0 to 2', 1],
    ditherPast: [0, 'no dither 9: the dithers are 0 to 8', 1],
    turnPast: [0, 'no turn 4: the turns are 0 to 3', 1],
    distanceEnds: [[1, '', 1], [1, '', 1]],
    distanceNear: [0, 'the viewing distance must be a number from 15 to 100, not 14.5', 1],
    distanceNaN: [0, 'the viewing distance must be a number from 15 to 100, not nan', 1],
    backgroundHex: [1, '', 1],
    backgroundShort: [0, 'the background must be white, black or #RRGGBB, not "#fff"', 1],
    brightnessHigh: [0, 'the brightness must be a number from -100 to 100, not 100.5', 1],
    brightnessNaN: [0, 'the brightness must be a number from -100 to 100, not nan', 1],
    contrastLow: [0, 'the contrast must be a number from 0 to 10, not -0.01', 1],
    contrastNaN: [0, 'the contrast must be a number from 0 to 10, not nan', 1],
    contrastInfinite: [0, 'the contrast must be a number from 0 to 10, not inf', 1],
    kindWrong: [0, 'no number option "dither": the number options are brightness, contrast and viewing-distance', 1],
    ditherName: [0, 'no dither 9: the dithers are 0 to 8'],
    optionName: [0, 'no option 13: the options are 0 to 12'],
    framingLabel: [0, 'no framing -1: the framings are 0 to 2'],
    lastFramingName: 'stretch',
    rangeUnknown: [0, 'no number option "viewing_distance": the number options are brightness, contrast and '
      + 'viewing-distance'],
  });
  assert.deepEqual(problems, []);
  await context.close();
});

test('with JavaScript off the page says that it needs it, and does not promise to load', async () => {
  const context = await browser.newContext({ javaScriptEnabled: false });
  const page = await context.newPage();
  await page.goto(pageUrl());
  assert.equal(await page.isVisible('noscript p, p.noscript'), true);
  assert.match(await page.textContent('p.noscript'), /needs JavaScript/);
  assert.equal(await page.isVisible('#status .loading'), false);
  await context.close();
});

test('the file button shows the name of the file taken, and the page names its licence', async () => {
  const { page, context, problems } = await openPage(browser);
  assert.equal((await page.textContent('#file-name')).trim(), 'No file chosen');
  await choose(page, example);
  assert.equal((await page.textContent('#file-name')).trim(), 'mountains.bmp');
  assert.match(await page.textContent('footer'), /MIT licen[cs]e/);
  assert.deepEqual(problems, []);
  await context.close();
});

// WCAG's relative luminance and contrast ratio of two sRGB colours.
function contrastRatio(a, b) {
  const luminance = ([r, g, b]) => {
    const light = (c) => {
      const v = c / 255;
      return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * light(r) + 0.7152 * light(g) + 0.0722 * light(b);
  };
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

test('on a phone the controls are big enough to touch, and the focus ring stands out from the page', async () => {
  const { page, context, problems } = await openPage(browser, undefined, { viewport: { width: 360, height: 740 } });
  await choose(page, example);
  const sizes = await page.evaluate(() => {
    const box = (element) => {
      const { width, height } = element.getBoundingClientRect();
      return [Math.round(width), Math.round(height)];
    };
    const of = {};
    for (const id of ['framing', 'dither', 'brightness', 'contrast', 'display', 'get-calc', 'get-bmp', 'stretch',
      'turn-left', 'turn-right', 'mirror', 'invert']) {
      of[id] = box(document.getElementById(id));
    }
    of.choose = box(document.querySelector('label.choose'));
    of.stretchRow = box(document.getElementById('stretch').closest('label'));
    of.mirrorRow = box(document.getElementById('mirror').closest('label'));
    of.invertRow = box(document.getElementById('invert').closest('label'));
    return of;
  });
  for (const id of ['framing', 'dither', 'brightness', 'contrast', 'display', 'get-calc', 'get-bmp', 'choose', 'stretchRow',
    'turn-left', 'turn-right', 'mirrorRow', 'invertRow']) {
    assert.ok(sizes[id][1] >= 44, `${id} is ${sizes[id][1]} px high`);
  }
  for (const id of ['stretch', 'mirror', 'invert']) {
    assert.ok(sizes[id][0] >= 24 && sizes[id][1] >= 24, `the checkbox ${id} is ${sizes[id].join('x')} px`);
  }
  // The ring's colour against the page's background.
  await page.focus('#dither');
  await page.keyboard.press('Tab');
  const colours = await page.evaluate(() => {
    const rgb = (text) => text.match(/\d+/g).slice(0, 3).map(Number);
    const focused = document.activeElement;
    return { ring: rgb(getComputedStyle(focused).outlineColor), style: getComputedStyle(focused).outlineStyle,
      page: rgb(getComputedStyle(document.body).backgroundColor) };
  });
  assert.equal(colours.style, 'solid');
  assert.ok(contrastRatio(colours.ring, colours.page) >= 3, `${contrastRatio(colours.ring, colours.page)}:1`);
  assert.deepEqual(problems, []);
  await context.close();
});

test('web/index.html of the source, opened as it is, names the file it lacks and where the built page is', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(pathToFileURL(path.join(sourceDir, 'web', 'index.html')).href);
  await page.waitForFunction(() => !document.querySelector('#status .loading'));
  const text = await status(page);
  assert.match(text, /lacks its converter, tonemill-core\.js/);
  assert.match(text, /tonemill-page\.html/);
  assert.match(text, /-DTONEMILL_WEB=ON/);
  assert.doesNotMatch(text, /this browser/);
  assert.equal(await page.getAttribute('#status', 'class'), 'error');
  await context.close();
});

// Where an element lies in the window: wholly inside it, and the element
// itself at its centre (not under the bar or anything else).
async function inView(page, selector) {
  return page.evaluate((chosen) => {
    const element = document.querySelector(chosen);
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return box.top >= -1 && box.bottom <= window.innerHeight + 1 && (hit === element || element.contains(hit));
  }, selector);
}

test('on a phone 390 and 320 pixels wide: the download in view, no paste hint, a loaded result brought into view',
  async () => {
    const work = tempDir();
    try {
      assert.equal(run(process.env.TONEMILL_PROGRAM, [example], { cwd: work }).status, 0);
      const calcFile = path.join(work, 'Velmora.85s');
      for (const width of [390, 320]) {
        const { page, context, problems } = await openPage(browser, undefined,
          { viewport: { width, height: 740 }, isMobile: true, hasTouch: true });
        const where = `at ${width} px`;
        assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.paste-hint')).display),
          'none', `the paste hint is shown ${where}`);
        assert.doesNotMatch(await page.innerText('#drop'), /paste/i, where);
        await choose(page, example);
        for (const shown of ['#status', '#preview', '#get-calc']) {
          assert.ok(await inView(page, shown), `${shown} is out of view ${where}`);
        }
        assert.ok(await inView(page, '#get-bmp'), `the BMP's download is out of view ${where}`);
        // The downloads stay in view with the page scrolled to the row of dithers.
        await page.evaluate(() => document.getElementById('dither-row').scrollIntoView());
        assert.ok(await inView(page, '#get-calc'), `the download is out of view by the dithers ${where}`);
        const { name } = await download(page, '#get-calc');
        assert.equal(name, 'Velmora.85s', where);
        // A file opened from the bottom of the page shows its verdict and preview.
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        await choose(page, calcFile);
        assert.match(await status(page), /^Velmora\.85s passes/, where);
        assert.ok(await inView(page, '#status'), `the verdict is out of view ${where}`);
        assert.ok(await inView(page, '#preview'), `the preview is out of view ${where}`);
        const widest = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(widest <= width, `the page is ${widest} pixels wide ${where}`);
        assert.deepEqual(problems, [], where);
        await context.close();
      }
      // With a mouse and keyboard, the hint stays.
      const { page, context } = await openPage(browser);
      assert.match(await page.innerText('#drop'), /paste a picture \(Ctrl\+V\)/);
      await context.close();
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
