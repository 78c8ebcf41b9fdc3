// The page: a thin shell over the conversion core (tonemill-core.js, the C++
// core compiled to WebAssembly). The browser decodes the picture; the core
// frames, resamples, dithers, writes both files and checks a .85s file.
'use strict';

// A picture of at most this many pixels goes to the core at full size, so a
// PNG's Velmora.85s equals tonemill-fit's. A larger one is first shrunk by the
// browser to SHRINK_OVERSAMPLING times the screen's resolution (shrunkSize).
const FULL_SIZE_PIXELS = 4 * 1024 * 1024;
const SHRINK_OVERSAMPLING = 4;

const $ = (id) => document.getElementById(id);
const ui = {
  file: $('file'), status: $('status'), source: $('source'), preview: $('preview'),
  framing: $('framing'), dither: $('dither'), brightness: $('brightness'), contrast: $('contrast'),
  brightnessValue: $('brightness-value'), contrastValue: $('contrast-value'), stretch: $('stretch'),
  viewingDistance: $('viewing-distance'), viewingDistanceValue: $('viewing-distance-value'),
  background: $('background'),
  display: $('display'), measured: $('measured'), measuredRow: $('measured-row'), swatches: $('swatches'),
  getCalc: $('get-calc'), getBmp: $('get-bmp'), fileName: $('file-name'), choicesNote: $('choices-note'),
  ditherRow: $('dither-row'),
  cropFrame: $('crop-frame'), cropHandle: $('crop-handle'), cropValue: $('crop-value'), cropWhole: $('crop-whole'),
  turnLeft: $('turn-left'), turnRight: $('turn-right'), turnValue: $('turn-value'), mirror: $('mirror'),
  invert: $('invert'), plainTones: $('plain-tones'), plainTonesRow: $('plain-tones-row'),
};
// The choices that make a picture's levels; a .85s file is shown as it is,
// so they are off while one is.
const conversionControls = [ui.framing, ui.dither, ui.brightness, ui.contrast, ui.viewingDistance, ui.background,
  ui.stretch, ui.mirror, ui.invert, ui.turnLeft, ui.turnRight, ui.plainTones];

// The screen's size, as the preview canvas has it.
const SCREEN_WIDTH = ui.preview.width;
const SCREEN_HEIGHT = ui.preview.height;

let core = null;
// Each file opened gets the next number; one still being read when another
// is opened gives up.
let opening = 0;
// What the preview shows: a picture in the core's input buffer, a checked
// .85s file there, or nothing.
let shown = { kind: 'none' };
let bmpName = 'picture.bmp';
// The part of the picture that fills the screen, in the picture's pixels as
// tonemill-fit's --crop X,Y,W,H takes them (left, top, width, height), or
// null while no picture is shown; and where drawSource put the picture on
// the source canvas, in the canvas's pixels.
let crop = null;
let sourceBox = null;
// The picture as decoded, at most the source canvas's longer side each way,
// kept to draw it again turned; and the turn: quarter turns clockwise, as
// tonemill-fit's --rotate, then --mirror.
let sourceCopy = null;
let turns = 0;

function say(text, isError) {
  ui.status.textContent = text;
  ui.status.classList.toggle('error', Boolean(isError));
}

function message() {
  return core.UTF8ToString(core.ccall('tm_message', 'number', [], []));
}

function call(name, ...args) {
  return core.ccall(name, 'number', args.map((arg) => (typeof arg === 'string' ? 'string' : 'number')), args);
}

function text(pointer) {
  return core.UTF8ToString(pointer);
}

// The core's remedy (tm_advice_remedy) in the page's words: the control to
// change, by the label the page shows for it, or "" for none.
function remedyWords(remedy) {
  const label = (control) => control.closest('label').textContent.replace(/\s+/g, ' ').trim();
  switch (remedy) {
    case 'background-black': return `; try black for “${label(ui.background)}”`;
    case 'background-white': return `; try white for “${label(ui.background)}”`;
    case 'stretch-contrast': return `; try ticking “${label(ui.stretch)}”`;
    default: return '';
  }
}

function bytesAt(pointer, size) {
  return core.HEAPU8.slice(pointer, pointer + size);
}

function displayText() {
  return ui.display.value === 'measured' ? ui.measured.value.trim() : ui.display.value;
}

function setDownloads(enabled) {
  ui.getCalc.disabled = !enabled;
  ui.getBmp.disabled = !enabled;
}

function setConversionControls(enabled) {
  for (const control of conversionControls) {
    control.disabled = !enabled;
    control.closest('label')?.classList.toggle('disabled', !enabled);
  }
  ui.choicesNote.hidden = enabled;
  for (const choice of ui.ditherRow.children) {
    choice.disabled = !enabled;
  }
}

// The menus and sliders from the core: the registry's dithers and framings
// in its order (values are the command-line names), the default selected,
// and the ranges of the core's numbers, as tonemill-fit takes them.
function buildChoices() {
  const fillMenu = (menu, kind) => {
    const count = call(`tm_${kind}_count`);
    for (let i = 0; i < count; ++i) {
      menu.add(new Option(text(call(`tm_${kind}_label`, i)), text(call(`tm_${kind}_name`, i))));
    }
    menu.selectedIndex = call(`tm_${kind}_default`);
  };
  fillMenu(ui.framing, 'framing');
  fillMenu(ui.dither, 'dither');
  buildDitherRow();
  // A slider for each of the core's numbers, under its option's name.
  for (const { name, setter } of coreOptions()) {
    if (!(name in optionValues)) {
      console.error(`the page has no control for the core's option ${name}`);
    }
    if (setter === 'number') {
      const at = call('tm_option_range', name) / Float64Array.BYTES_PER_ELEMENT;
      const [low, high, initial, step] = core.HEAPF64.subarray(at, at + 4);
      const slider = $(name);
      slider.min = String(low);
      slider.max = String(high);
      slider.step = String(step);
      slider.value = String(initial);
    }
  }
}

// The core's options (tm_option_*), each with the kind of setter it takes,
// read once.
let optionList = null;
function coreOptions() {
  optionList ??= Array.from({ length: call('tm_option_count') }, (_, i) => ({
    name: text(call('tm_option_name', i)), setter: text(call('tm_option_setter', i)),
  }));
  return optionList;
}

// What the page's controls say of each of the core's options, by its name.
// The menus hold the registry's rows in its order: an entry's index is its row.
const optionValues = {
  invert: () => ui.invert.checked,
  rotate: () => turns,
  mirror: () => ui.mirror.checked,
  framing: () => ui.framing.selectedIndex,
  crop: () => coreCrop(),
  dither: () => ui.dither.selectedIndex,
  brightness: () => Number(ui.brightness.value),
  contrast: () => Number(ui.contrast.value),
  'stretch-contrast': () => ui.stretch.checked,
  display: () => displayText(),
  'plain-tones': () => ui.display.value === 'measured' && ui.plainTones.checked,
  'viewing-distance': () => Number(ui.viewingDistance.value),
  background: () => ui.background.value,
};
const setters = {
  flag: (name, on) => call('tm_set_flag', name, on ? 1 : 0),
  number: (name, value) => call('tm_set_number', name, value),
  choice: (name, index) => call('tm_set_choice', name, index),
  text: (name, value) => call('tm_set_text', name, value),
  crop: (name, part) => call('tm_set_crop', name, ...part),
};

// Every option of the core set from the controls: true, or false at the
// first one refused (the reason in tm_message).
function setOptions() {
  return coreOptions().every(({ name, setter }) => setters[setter](name, optionValues[name]()));
}

// The row of every dither, one radio button each in the menu's order, with
// a small preview, the menu's label and, under auto's, what it saw; one stop
// for Tab, the arrow keys move along it. Choosing one sets the Dither menu.
function buildDitherRow() {
  for (const entry of ui.dither.options) {
    const choice = document.createElement('button');
    choice.type = 'button';
    choice.className = 'dither-choice';
    choice.setAttribute('role', 'radio');
    choice.dataset.dither = entry.value;
    const canvas = document.createElement('canvas');
    canvas.width = SCREEN_WIDTH;
    canvas.height = SCREEN_HEIGHT;
    canvas.setAttribute('aria-hidden', 'true');
    const label = document.createElement('span');
    label.className = 'dither-label';
    label.textContent = entry.text;
    const seen = document.createElement('small');
    seen.className = 'dither-seen';
    choice.append(canvas, label, seen);
    choice.addEventListener('click', () => chooseDither(entry.index));
    ui.ditherRow.append(choice);
  }
  ui.ditherRow.addEventListener('keydown', (event) => {
    const count = ui.dither.options.length;
    const steps = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
    let index = ui.dither.selectedIndex;
    if (event.key in steps) {
      index = (index + steps[event.key] + count) % count;
    } else if (event.key === 'Home' || event.key === 'End') {
      index = event.key === 'Home' ? 0 : count - 1;
    } else {
      return;
    }
    event.preventDefault();
    chooseDither(index);
    ui.ditherRow.children[index].focus();
  });
  markDitherRow();
}

function chooseDither(index) {
  if (ui.dither.disabled) {
    return;
  }
  ui.dither.selectedIndex = index;
  update();
}

// The chosen dither checked, and the one Tab reaches.
function markDitherRow() {
  [...ui.ditherRow.children].forEach((choice, i) => {
    const chosen = i === ui.dither.selectedIndex;
    choice.setAttribute('aria-checked', String(chosen));
    choice.tabIndex = chosen ? 0 : -1;
  });
}

// The row is drawn once the chosen preview has been painted, at most once a
// frame however many updates come: dragging the crop stays as quick as
// before. data-row-pending is set until it is drawn, for the tests.
let rowWanted = false;
let rowScheduled = false;
function drawDitherRowSoon() {
  rowWanted = true;
  document.body.dataset.rowPending = '1';
  if (rowScheduled) {
    return;
  }
  rowScheduled = true;
  requestAnimationFrame(() => setTimeout(() => {
    rowScheduled = false;
    if (rowWanted) {
      // Every dither's preview, timed apart from the chosen one's.
      const started = performance.now();
      drawDitherRow(true);
      document.body.dataset.rowMs = (performance.now() - started).toFixed(2);
    }
    delete document.body.dataset.rowPending;
  }, 0));
}

// Each dither's preview of the picture converted last (tm_fit_other), or
// the row cleared when there is none.
function drawDitherRow(picture) {
  rowWanted = rowWanted && picture;
  [...ui.ditherRow.children].forEach((choice, i) => {
    const canvas = choice.querySelector('canvas');
    const seen = choice.querySelector('.dither-seen');
    if (!picture || !call('tm_fit_other', i)) {
      clearCanvas(canvas);
      seen.textContent = '';
      return;
    }
    // The core's finding ("line art, flat fills 12%") as the row says it.
    const found = text(call('tm_other_chosen'));
    seen.textContent = found ? `Took it as ${found}` : '';
    const rgba = new ImageData(new Uint8ClampedArray(bytesAt(call('tm_other_preview'),
      SCREEN_WIDTH * SCREEN_HEIGHT * 4)), SCREEN_WIDTH, SCREEN_HEIGHT);
    canvas.getContext('2d').putImageData(rgba, 0, 0);
  });
}

// A slider's value with as many decimals as its step has.
function shownValue(slider) {
  const decimals = (slider.step.split('.')[1] || '').length;
  return Number(slider.value).toFixed(decimals);
}

function clearCanvas(canvas) {
  canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
}

function drawPreview() {
  const rgba = new ImageData(new Uint8ClampedArray(bytesAt(core.ccall('tm_preview', 'number', [], []),
    SCREEN_WIDTH * SCREEN_HEIGHT * 4)), SCREEN_WIDTH, SCREEN_HEIGHT);
  ui.preview.getContext('2d').putImageData(rgba, 0, 0);
}

function drawSwatches() {
  if (!core.ccall('tm_display_grays', 'number', ['string'], [displayText()])) {
    return false;
  }
  const grays = bytesAt(core.ccall('tm_grays', 'number', [], []), 8);
  const rgba = new ImageData(8, 1);
  grays.forEach((gray, k) => rgba.data.set([gray, gray, gray, 255], k * 4));
  ui.swatches.getContext('2d').putImageData(rgba, 0, 0);
  return true;
}

// Runs the core on what is shown with the current choices and redraws the
// preview; the time it took, and that of the conversion alone, are kept on
// the page for the tests.
function update() {
  if (!core) {
    return;
  }
  ui.brightnessValue.textContent = shownValue(ui.brightness);
  ui.contrastValue.textContent = shownValue(ui.contrast);
  ui.viewingDistanceValue.textContent = shownValue(ui.viewingDistance);
  const started = performance.now();
  markDitherRow();
  if (!drawSwatches()) {
    say('Screen grays: ' + message(), true);
    setDownloads(false);
    drawDitherRow(false);
    return;
  }
  if (shown.kind === 'picture') {
    const fitStarted = performance.now();
    const ok = setOptions() && call('tm_fit', shown.width, shown.height);
    document.body.dataset.fitMs = (performance.now() - fitStarted).toFixed(2);
    if (!ok) {
      say(shown.name + ': ' + message(), true);
      setDownloads(false);
      drawDitherRow(false);
      return;
    }
    drawPreview();
    drawDitherRowSoon();
    // tonemill-fit's note on its success line, as a sentence of its own, its
    // remedy named by the page's control.
    const advice = text(core.ccall('tm_advice', 'number', [], [])) +
      remedyWords(text(core.ccall('tm_advice_remedy', 'number', [], [])));
    say(shown.description + (advice ? ' ' + advice[0].toUpperCase() + advice.slice(1) + '.' : ''), false);
    setDownloads(true);
  } else if (shown.kind === 'check') {
    const passed = core.ccall('tm_check', 'number', ['number', 'string'], [shown.size, displayText()]);
    say(shown.name + ' ' + message(), !passed);
    drawDitherRow(false);
    if (passed) {
      drawPreview();
    } else {
      clearCanvas(ui.preview);
    }
  }
  document.body.dataset.renderMs = (performance.now() - started).toFixed(2);
}

// The size the browser shrinks a picture to before the core sees it: every
// framing then still has SHRINK_OVERSAMPLING source pixels per screen pixel
// each way. Null when the picture is used at full size.
function shrunkSize(width, height) {
  if (width * height <= FULL_SIZE_PIXELS) {
    return null;
  }
  const scale = SHRINK_OVERSAMPLING * Math.max(SCREEN_WIDTH / width, SCREEN_HEIGHT / height);
  if (scale >= 1) {
    return null;
  }
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// The picture's size from its header, without decoding its pixels.
function pictureSize(file) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => { URL.revokeObjectURL(url); resolve({ width: img.naturalWidth, height: img.naturalHeight }); };
    img.onerror = () => { URL.revokeObjectURL(url); reject(new Error('undecodable')); };
    img.src = url;
  });
}

// A WebGL 2 context for reading decoded pixels, or null where there is none.
let readingContext;
function glForReading() {
  if (readingContext === undefined) {
    readingContext = document.createElement('canvas').getContext('webgl2') || null;
  }
  return readingContext && !readingContext.isContextLost() ? readingContext : null;
}

// The bitmap's pixels as R, G, B and A bytes, rows from the top, alpha not
// premultiplied: exactly as decoded, read back from a WebGL texture. A 2D
// canvas keeps its pixels premultiplied by alpha, which changes the colour of
// semi-transparent pixels, so it is only the fallback where WebGL 2 is missing
// or the picture is too large for it. The read goes through a pixel buffer and
// waits on a fence, so it never stalls the page.
async function readPixels(bitmap) {
  const { width, height } = bitmap;
  const rgba = new Uint8Array(width * height * 4);
  const gl = glForReading();
  const largest = gl ? gl.getParameter(gl.MAX_TEXTURE_SIZE) : 0;
  if (gl && width <= largest && height <= largest) {
    const texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
    const framebuffer = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
    const complete = gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE;
    const buffer = gl.createBuffer();
    if (complete) {
      // The texture's first row is the picture's top row.
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, buffer);
      gl.bufferData(gl.PIXEL_PACK_BUFFER, rgba.length, gl.STREAM_READ);
      gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, 0);
      const fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
      gl.flush();
      while (gl.clientWaitSync(fence, 0, 0) === gl.TIMEOUT_EXPIRED) {
        await new Promise((resolve) => setTimeout(resolve, 1));
      }
      gl.deleteSync(fence);
      gl.getBufferSubData(gl.PIXEL_PACK_BUFFER, 0, rgba);
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteBuffer(buffer);
    gl.deleteFramebuffer(framebuffer);
    gl.deleteTexture(texture);
    if (complete && gl.getError() === gl.NO_ERROR) {
      document.body.dataset.pixelsRead = 'webgl';
      return rgba;
    }
  }
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  rgba.set(context.getImageData(0, 0, width, height).data);
  document.body.dataset.pixelsRead = 'canvas';
  return rgba;
}

// Keeps a copy of the picture small enough to draw again at each turn.
function keepSource(bitmap) {
  const scale = Math.min(1, Math.max(ui.source.width, ui.source.height) / Math.max(bitmap.width, bitmap.height));
  const copy = document.createElement('canvas');
  copy.width = Math.max(1, Math.round(bitmap.width * scale));
  copy.height = Math.max(1, Math.round(bitmap.height * scale));
  const context = copy.getContext('2d');
  context.imageSmoothingQuality = 'high';
  context.drawImage(bitmap, 0, 0, copy.width, copy.height);
  sourceCopy = copy;
}

// The kept picture on the source canvas, turned and mirrored as chosen,
// centred; gives where it lies, in the canvas's pixels.
function drawSource() {
  const box = ui.source;
  const upright = turnedSize(sourceCopy.width, sourceCopy.height);
  const scale = Math.min(box.width / upright.width, box.height / upright.height);
  const width = Math.max(1, Math.round(upright.width * scale));
  const height = Math.max(1, Math.round(upright.height * scale));
  const context = box.getContext('2d');
  context.clearRect(0, 0, box.width, box.height);
  context.imageSmoothingQuality = 'high';
  context.save();
  context.translate(box.width / 2, box.height / 2);
  context.scale(ui.mirror.checked ? -1 : 1, 1);
  context.rotate(turns * Math.PI / 2);
  const [drawnWidth, drawnHeight] = turns % 2 ? [height, width] : [width, height];
  context.drawImage(sourceCopy, -drawnWidth / 2, -drawnHeight / 2, drawnWidth, drawnHeight);
  context.restore();
  return { x: (box.width - width) / 2, y: (box.height - height) / 2, width, height };
}

// A size as turned by a quarter turn or not.
function turnedSize(width, height) {
  return turns % 2 ? { width: height, height: width } : { width, height };
}

// The picture's size after the turn: the full picture's, in which the crop
// counts, and the core's.
const fullSize = () => turnedSize(shown.fullWidth, shown.fullHeight);
const coreSize = () => turnedSize(shown.width, shown.height);

// A turn or a mirror: the picture drawn again, the crop started again.
function turnPicture(quarterTurns) {
  turns = (turns + quarterTurns + 4) % 4;
  ui.turnValue.textContent = turns * 90 + '°';
  if (shown.kind === 'picture') {
    sourceBox = drawSource();
    crop = wholeCrop();
    placeCropFrame();
  }
  update();
}

// The crop frame. Keys: an arrow moves it by one step, about a screen pixel's
// worth of the picture; Shift and an arrow moves its right or bottom edge.
// Pointers: the frame is dragged to move it, its corner to resize it.
const wholeCrop = () => ({ left: 0, top: 0, ...fullSize() });

function isWhole(part) {
  const full = fullSize();
  return part.left === 0 && part.top === 0 && part.width === full.width && part.height === full.height;
}

// The crop as the core's pixels have it, for tm_set_crop: 0,0,0,0 for the whole
// picture; for a picture the browser shrank, the shrunk pixels it covers.
function coreCrop() {
  if (!crop || isWhole(crop)) {
    return [0, 0, 0, 0];
  }
  const full = fullSize();
  const size = coreSize();
  if (size.width === full.width && size.height === full.height) {
    return [crop.left, crop.top, crop.width, crop.height];
  }
  const along = (start, length, full, size) => {
    const first = Math.min(size - 1, Math.floor(start * size / full));
    const end = Math.max(first + 1, Math.min(size, Math.ceil((start + length) * size / full)));
    return [first, end - first];
  };
  const [left, width] = along(crop.left, crop.width, full.width, size.width);
  const [top, height] = along(crop.top, crop.height, full.height, size.height);
  return [left, top, width, height];
}

function cropStep() {
  const full = fullSize();
  return Math.max(1, Math.round(Math.max(full.width / SCREEN_WIDTH, full.height / SCREEN_HEIGHT)));
}

// Whole pixels, at least one, inside the picture.
function clampCrop(part) {
  const full = fullSize();
  const width = Math.min(full.width, Math.max(1, Math.round(part.width)));
  const height = Math.min(full.height, Math.max(1, Math.round(part.height)));
  const left = Math.min(full.width - width, Math.max(0, Math.round(part.left)));
  const top = Math.min(full.height - height, Math.max(0, Math.round(part.top)));
  return { left, top, width, height };
}

function placeCropFrame() {
  const frame = ui.cropFrame;
  frame.hidden = !crop;
  ui.cropWhole.disabled = !crop || isWhole(crop);
  if (!crop) {
    ui.cropValue.textContent = 'none';
    return;
  }
  const canvas = ui.source;
  const percent = (value, total) => (value * 100 / total) + '%';
  const across = sourceBox.width / fullSize().width;
  const down = sourceBox.height / fullSize().height;
  frame.style.left = percent(sourceBox.x + crop.left * across, canvas.width);
  frame.style.top = percent(sourceBox.y + crop.top * down, canvas.height);
  frame.style.width = percent(crop.width * across, canvas.width);
  frame.style.height = percent(crop.height * down, canvas.height);
  const numbers = [crop.left, crop.top, crop.width, crop.height].join(',');
  ui.cropValue.textContent = isWhole(crop) ? 'the whole picture'
    : crop.width + 'x' + crop.height + ' pixels from ' + crop.left + ',' + crop.top + ', as --crop ' + numbers;
}

function setCrop(part, now) {
  if (!crop) {
    return;
  }
  crop = clampCrop(part);
  placeCropFrame();
  if (now) {
    update();
  } else {
    updateSoon();
  }
}

// One update in the next frame however many pointer moves come before it.
let updateAsked = false;
function updateSoon() {
  if (!updateAsked) {
    updateAsked = true;
    requestAnimationFrame(() => {
      updateAsked = false;
      update();
    });
  }
}

ui.cropFrame.addEventListener('keydown', (event) => {
  const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  const move = moves[event.key];
  if (!crop || !move || event.altKey || event.ctrlKey || event.metaKey) {
    return;
  }
  event.preventDefault();
  const [dx, dy] = move.map((unit) => unit * cropStep());
  if (event.shiftKey) {
    setCrop({ ...crop, width: crop.width + dx, height: crop.height + dy }, true);
  } else {
    setCrop({ ...crop, left: crop.left + dx, top: crop.top + dy }, true);
  }
});

// A drag: from the pointer's start, the crop's start moved (or its size
// changed, from the corner) by the pointer's way in the picture's pixels.
ui.cropFrame.addEventListener('pointerdown', (event) => {
  if (!crop || event.button !== 0) {
    return;
  }
  event.preventDefault();
  ui.cropFrame.focus();
  const resizing = event.target === ui.cropHandle;
  const start = { x: event.clientX, y: event.clientY, crop: { ...crop } };
  // CSS pixels on the screen to the picture's pixels.
  const shownScale = ui.source.clientWidth / ui.source.width;
  const perPixelX = fullSize().width / (sourceBox.width * shownScale);
  const perPixelY = fullSize().height / (sourceBox.height * shownScale);
  const frame = ui.cropFrame;
  frame.setPointerCapture(event.pointerId);
  const onMove = (moveEvent) => {
    const dx = (moveEvent.clientX - start.x) * perPixelX;
    const dy = (moveEvent.clientY - start.y) * perPixelY;
    const from = start.crop;
    if (resizing) {
      setCrop({ ...from, width: from.width + dx, height: from.height + dy }, false);
    } else {
      setCrop({ ...from, left: from.left + dx, top: from.top + dy }, false);
    }
  };
  const onEnd = () => {
    frame.removeEventListener('pointermove', onMove);
    frame.removeEventListener('pointerup', onEnd);
    frame.removeEventListener('pointercancel', onEnd);
  };
  frame.addEventListener('pointermove', onMove);
  frame.addEventListener('pointerup', onEnd);
  frame.addEventListener('pointercancel', onEnd);
});

ui.cropWhole.addEventListener('click', () => setCrop(wholeCrop(), true));
ui.turnLeft.addEventListener('click', () => turnPicture(-1));
ui.turnRight.addEventListener('click', () => turnPicture(1));
ui.mirror.addEventListener('change', () => turnPicture(0));

function refuse(reason) {
  shown = { kind: 'none' };
  crop = null;
  placeCropFrame();
  setDownloads(false);
  setConversionControls(true);
  clearCanvas(ui.source);
  clearCanvas(ui.preview);
  drawDitherRow(false);
  say(reason, true);
}

// The picture's size from its header, then its pixels as the browser
// decodes them (shrunk when it is large): { size, shrunk, bitmap, pixels },
// or null when it is refused (with the reason said) or another file was
// opened meanwhile.
async function decodePicture(file, name, isLatest) {
  let size;
  try {
    size = await pictureSize(file);
  } catch (error) {
    size = null;
  }
  if (!isLatest()) {
    return null;
  }
  if (!size) {
    refuse(name + ' is not a picture this browser can read.');
    return null;
  }
  const limit = core.ccall('tm_max_picture_pixels', 'number', [], []);
  if (size.width * size.height > limit) {
    refuse(name + ' is ' + size.width + 'x' + size.height + ' pixels, more than the limit of ' +
      limit / 1e6 + ' million pixels.');
    return null;
  }
  const shrunk = shrunkSize(size.width, size.height);
  const options = { premultiplyAlpha: 'none', colorSpaceConversion: 'default' };
  if (shrunk) {
    Object.assign(options, { resizeWidth: shrunk.width, resizeHeight: shrunk.height, resizeQuality: 'high' });
  }
  let bitmap = null;
  try {
    bitmap = await createImageBitmap(file, options);
  } catch (error) {
    bitmap = null;
  }
  if (!isLatest()) {
    bitmap?.close();
    return null;
  }
  if (!bitmap) {
    refuse(name + ' is not a picture this browser can read.');
    return null;
  }
  let pixels = null;
  try {
    pixels = await readPixels(bitmap);
  } catch (error) {
    pixels = null;
  }
  if (!isLatest()) {
    bitmap.close();
    return null;
  }
  if (!pixels) {
    bitmap.close();
    refuse(name + ' was decoded, but this browser could not give its pixels to the page.');
    return null;
  }
  return { size, shrunk, bitmap, pixels };
}

async function openPicture(file, chosenAt, isLatest) {
  const name = file.name || 'pasted picture';
  say('Reading ' + name + '…', false);
  const decoded = await decodePicture(file, name, isLatest);
  if (!decoded) {
    return;
  }
  const { size, shrunk, bitmap, pixels } = decoded;
  const { width, height } = bitmap;
  keepSource(bitmap);
  bitmap.close();
  // Into the core's input buffer, and from here on nothing waits, so no
  // change of choice runs in between.
  const input = core.ccall('tm_input', 'number', ['number'], [pixels.length]);
  if (!input) {
    refuse(name + ' is too large for the memory this page can have.');
    return;
  }
  core.HEAPU8.set(pixels, input);

  shown = {
    kind: 'picture', name, width, height, fullWidth: shrunk ? size.width : width, fullHeight: shrunk ? size.height : height,
    // As the bitmap came out: a browser may not know how to shrink while decoding.
    description: name + ', ' + size.width + 'x' + size.height + ' pixels' +
      (width !== size.width || height !== size.height ? ', shrunk by the browser to ' + width + 'x' + height + '.' : '.'),
  };
  bmpName = (name.replace(/\.[^.]*$/, '') || 'picture') + '-fit.bmp';
  ui.getBmp.textContent = 'Download the 16-gray BMP (' + bmpName + ')';
  setConversionControls(true);
  sourceBox = drawSource();
  crop = wholeCrop();
  placeCropFrame();
  update();
  if (chosenAt !== undefined) {
    document.body.dataset.firstPreviewMs = (performance.now() - chosenAt).toFixed(1);
  }
}

async function openCalcFile(file, isLatest) {
  const calcFileSize = call('tm_calc_file_size');
  say('Reading ' + file.name + '…', false);
  let head = null;
  try {
    head = new Uint8Array(await file.slice(0, calcFileSize).arrayBuffer());
  } catch (error) {
    head = null;
  }
  if (!isLatest()) {
    return;
  }
  if (!head) {
    refuse(file.name + ' could not be read.');
    return;
  }
  const input = call('tm_input', calcFileSize);
  if (!input) {
    refuse(file.name + ' can\'t be checked: the page has no memory left for it.');
    return;
  }
  core.HEAPU8.set(head, input);
  shown = { kind: 'check', name: file.name, size: Math.min(file.size, 0x7fffffff) };
  crop = null;
  placeCropFrame();
  setDownloads(false);
  setConversionControls(false);
  clearCanvas(ui.source);
  update();
}

// What came of a file, its verdict and preview, brought into view when the
// page was scrolled away from them (on a phone, down by the choices).
function showResult() {
  const top = ui.status.getBoundingClientRect().top;
  const bottom = ui.preview.getBoundingClientRect().bottom;
  const downloads = document.querySelector('.downloads');
  const bar = getComputedStyle(downloads).position === 'sticky' ? downloads.getBoundingClientRect().height : 0;
  if (top < 0 || bottom > window.innerHeight - bar) {
    ui.status.scrollIntoView({ block: 'start', behavior: 'instant' });
  }
}

function open(file, chosenAt) {
  if (!core || !file) {
    return;
  }
  const ticket = ++opening;
  const isLatest = () => ticket === opening;
  document.body.dataset.busy = '1';
  ui.fileName.textContent = file.name || 'pasted picture';
  // The calculator file's ending, in either case, as tonemill-fit takes it.
  const calcExtension = text(call('tm_calc_file_extension'));
  const opened = file.name.toLowerCase().endsWith(calcExtension) ? openCalcFile(file, isLatest)
    : openPicture(file, chosenAt, isLatest);
  // Whatever fails on the way ends in a message, never in "Reading…".
  opened.catch((error) => {
    if (isLatest()) {
      refuse((file.name || 'The pasted picture') + ' could not be opened: ' + (error && error.message || error));
    }
  }).finally(() => {
    if (isLatest()) {
      showResult();
      delete document.body.dataset.busy;
    }
  });
}

function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

ui.getCalc.addEventListener('click', () => {
  const size = core.ccall('tm_calc_file_size', 'number', [], []);
  download(bytesAt(core.ccall('tm_calc_file', 'number', [], []), size),
    core.UTF8ToString(core.ccall('tm_calc_file_name', 'number', [], [])), 'application/octet-stream');
});
ui.getBmp.addEventListener('click', () => {
  const size = core.ccall('tm_bmp_file_size', 'number', [], []);
  download(bytesAt(core.ccall('tm_bmp_file', 'number', [], []), size), bmpName, 'image/bmp');
});

ui.file.addEventListener('change', () => {
  const chosenAt = performance.now();
  open(ui.file.files[0], chosenAt);
  ui.file.value = '';
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  open(event.dataTransfer.files[0], performance.now());
});
document.addEventListener('paste', (event) => {
  const file = [...event.clipboardData.files][0];
  if (file) {
    event.preventDefault();
    open(file, performance.now());
  }
});

ui.display.addEventListener('change', () => {
  if (ui.display.value === 'measured' && !ui.measured.value) {
    // Start from the grays of the model chosen before.
    const grays = bytesAt(core.ccall('tm_grays', 'number', [], []), 8);
    ui.measured.value = Array.from(grays).join(',');
  }
  ui.measuredRow.hidden = ui.display.value !== 'measured';
  ui.plainTonesRow.hidden = ui.display.value !== 'measured';
});
for (const control of [ui.framing, ui.dither, ui.brightness, ui.contrast, ui.viewingDistance, ui.background, ui.stretch,
  ui.invert, ui.display, ui.measured, ui.plainTones]) {
  const live = control.type === 'range' || control.type === 'text' || control.type === 'color';
  control.addEventListener(live ? 'input' : 'change', update);
}
document.getElementById('choices').addEventListener('submit', (event) => event.preventDefault());

// The core's WebAssembly, kept in the page as base64 (#core-wasm). A browser
// without Uint8Array.fromBase64 decodes it through atob and a loop, about ten
// times slower (3 to 4 ms).
function coreBinary() {
  const text = document.getElementById('core-wasm').textContent;
  if (Uint8Array.fromBase64) {
    return Uint8Array.fromBase64(text);
  }
  const bytes = atob(text);
  const binary = new Uint8Array(bytes.length);
  for (let i = 0; i < bytes.length; ++i) {
    binary[i] = bytes.charCodeAt(i);
  }
  return binary;
}

// The core compiles its WebAssembly as it starts; "ready" settles once it
// can be called.
// Marks for the tests' start-up figures: this script run, the core
// started, the menus built; readyAt is the whole, from navigation.
performance.mark('script');
// web/index.html of the source opened as it is: the build writes the core's
// script and WebAssembly into the page, and here they are missing.
function missingCorePart() {
  if (typeof TonemillCore !== 'function') {
    return 'tonemill-core.js';
  }
  return document.getElementById('core-wasm').textContent.trim() ? null : 'tonemill-core.wasm';
}
function startCore() {
  new Promise((resolve) => resolve(TonemillCore({ wasmBinary: coreBinary() }).ready)).then((module) => {
    performance.mark('core');
    core = module;
    buildChoices();
    performance.mark('choices');
    update();
    say('Choose a picture to begin.', false);
    document.body.dataset.readyAt = performance.now().toFixed(1);
    document.body.dataset.ready = '1';
  }).catch(() => {
    core = null;
    say('The converter could not be started in this browser.', true);
  });
}

const missingPart = missingCorePart();
if (missingPart) {
  say('This page lacks its converter, ' + missingPart + ': it is the source of the page, which the build ' +
    'completes. Open the built page instead: tonemill-page.html, in /usr/share/tonemill/ from the Debian package ' +
    'or beside the programs in the Windows zip, web/index.html from tonemill-page.zip, or build it ' +
    '(cmake -S . -B build -DTONEMILL_WEB=ON, then build/web/index.html; docs/page.md).', true);
} else {
  startCore();
}
