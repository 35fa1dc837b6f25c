// One program's page: runs the program (its WebAssembly module, made by emscripten with
// Asyncify), draws its screen into the canvas, scaled to fit any window, and hands it the
// keys, the taps and the clicks. The sound and the clock are web_host.js's.
'use strict';

(() => {
  const program = document.body.dataset.program;
  const params = webHost.params;
  // Test-only: keys at times of the playback clock, and the rendered sound kept for reading.
  const keyScript = params.get('keys') || '';
  const recording = keyScript !== '' || params.has('record');

  const canvas = document.getElementById('screen');
  const box = document.getElementById('screen-box');
  const status = document.getElementById('status');
  const again = document.getElementById('again');
  const controls = document.querySelector('.controls');
  const tapNote = document.getElementById('taps');

  // What a tap or a click on the page does, program by program. The key bar of KESTRUNE
  // holds the fields of keys 1 to 10 eight columns apart (and "Quit" in that of 10).
  const taps = {
    kestrune: {
      note: 'Tap or click a number on the bottom bar to play its tune, or "Quit" to end. ' +
            'Keys: F1 to F9 play, F10 quits; Esc then 1 to 9 (or 0) does the same.',
      key: (cell, rows) => (cell.row === rows ? `F${Math.min(10, Math.ceil(cell.column / 8))}` : null),
      // The first tap or key starts the sound and is also the key it is.
      firstPasses: true,
    },
    waltz: {
      note: 'The first tap, click or key starts the sound; once the waltz plays, a tap, a ' +
            'click or any key stops it.',
      key: () => 'Space',
      firstPasses: false,
    },
  };
  const tap = program === 'kestrune' ? taps.kestrune : taps.waltz;
  tapNote.textContent = tap.note;

  // What the tests read: the page's state and what it drew and rendered.
  const page = {
    state: 'loading',
    runs: 0,          // program runs ended so far
    exitStatus: null,
    message: '',
    frames: 0,        // canvas drawings
    firstScreenAt: null,  // performance.now() of the first screen's drawing
    rate: 0,
    recorded: null,   // Float32Array of the sound from period 0 to the end (?keys= or ?record)
    audioContext: null,
    cells: null,      // Uint8Array of 2000 code/attribute pairs as last shown
    constants: null,  // the host's numbers, from the module
  };
  // Samples the worklet last said it had rendered.
  Object.defineProperty(page, 'rendered', { get: () => (link ? link.rendered : 0) });
  // Whether the program waits for the page (a key, the worklet).
  Object.defineProperty(page, 'blocked', { get: () => (link ? link.blocked : false) });
  window.speakerPage = page;

  function setState(state, text) {
    page.state = state;
    document.body.dataset.state = state;
    if (text !== undefined) status.textContent = text;
  }

  if (webHost.refuseFile(status)) return;

  let module = null;
  let link = null;
  let width = canvas.width;
  let height = canvas.height;
  let columns = 80;
  let rows = 25;
  let context2d = null;
  let pixels = 0;      // width * height * 4 bytes in the module's memory

  // The cells and the cursor as shown: the 4,003 bytes the native reference tool reads.
  function cellsOf(shown) {
    const count = 2 * columns * rows;
    const bytes = new Uint8Array(count + 3);
    const cells = module._web_cells(shown);
    bytes.set(module.HEAPU8.subarray(cells, cells + count));
    const cursor = module._web_cursor(shown);
    bytes.set([cursor & 255, (cursor >> 8) & 255, (cursor >> 16) & 255], count);
    return bytes;
  }
  const host = () => (link ? link.host : 0);
  page.readCells = () => (host() ? cellsOf(host()) : page.cells);
  page.now = () => (link ? link.now() : null);

  function draw(force) {
    if (!host()) return;
    if (module._web_draw(host(), pixels, force ? 1 : 0)) {
      const bytes = new Uint8ClampedArray(module.HEAPU8.buffer, pixels, width * height * 4);
      context2d.putImageData(new ImageData(bytes, width, height), 0, 0);
      page.frames++;
      // The first drawing of what the program drew before its first wait: its first screen.
      if (page.firstScreenAt === null && link.blocked) page.firstScreenAt = performance.now();
    }
  }

  function frame() {
    draw(false);
    requestAnimationFrame(frame);
  }

  // Whole multiples of the raster when one fits the room (the window, less the status line
  // and the buttons kept in sight; the screen in full screen), else scaled down with its
  // shape kept. The notes below may be scrolled to; nothing is ever wider than the window.
  function fit() {
    const full = document.fullscreenElement === box;
    const roomWide = full ? window.innerWidth : document.documentElement.clientWidth - 16;
    const roomHigh = full ? window.innerHeight
                          : window.innerHeight - 24 - status.offsetHeight - controls.offsetHeight;
    let scale = Math.min(roomWide / width, roomHigh / height);
    if (scale >= 1) scale = Math.floor(scale);
    // A very low window: at least 320 pixels wide where the width allows it.
    scale = Math.max(scale, Math.min(320, roomWide) / width);
    canvas.style.width = `${width * scale}px`;
    canvas.style.height = `${height * scale}px`;
    // Scaled down, nearest neighbour would drop whole rows of a glyph's pixels.
    canvas.classList.toggle('scaled-down', scale < 1);
    page.fitted = `${window.innerWidth}x${window.innerHeight}`;
  }

  function startAudio() {
    if (link.audio) {
      link.resume();
      return;
    }
    if (!link.startAudio()) return;  // no gesture: the next one starts it
    page.audioContext = link.audio.context;
    page.rate = link.audio.context.sampleRate;
    setState('playing', recording ? 'Playing a key script.' : '');
  }

  function run() {
    link.beginRun();
    page.recorded = null;
    again.hidden = true;
    module.ccall('web_run', 'number', ['string'], [keyScript], { async: true });
  }

  function keyMods(event) {
    return (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
           (event.getModifierState('CapsLock') ? 8 : 0) | (event.getModifierState('NumLock') ? 16 : 0);
  }

  // A key to the program. From a user's gesture (`gesture`): the first one starts the sound,
  // and goes on to the program only where the first key is a key (KESTRUNE).
  function deliver(code, mods, down, gesture) {
    if (!module) return;
    if (!link.running()) {
      if (!gesture || !down) return;
      const first = !link.audio;
      startAudio();
      if (!link.audio || (first && !tap.firstPasses)) return;
    }
    if (!host()) return;
    module.ccall('web_key', null, ['number', 'string', 'number', 'number'],
                 [host(), code, down ? mods : 0, down ? 1 : 0]);
    link.wakeProgram();
  }

  // Esc then a digit is a function key, as on the terminal, for keyboards whose F-keys are
  // the laptop's: the module says which (web_escape_key, the rule's one home). Esc alone
  // goes on after escDelay.
  const escDelay = 500;
  // Called straight, not through ccall: while the program waits, Asyncify's ccall hands
  // back a promise. A DOM code is ASCII.
  function escapeKey(code, mods) {
    if (!module) return 0;
    const text = module._malloc(code.length + 1);
    module.HEAPU8.set([...code].map((c) => c.charCodeAt(0) & 127), text);
    module.HEAPU8[text + code.length] = 0;
    const number = module._web_escape_key(text, mods);
    module._free(text);
    return number;
  }
  let escape = null;        // { timer, up } while an Esc waits for what follows
  const renamed = new Map(); // a digit's code to the F-key it went down as
  function flushEscape() {
    if (!escape) return;
    const held = escape;
    escape = null;
    clearTimeout(held.timer);
    deliver('Escape', 0, true, false);
    if (held.up) deliver('Escape', 0, false, false);
  }

  function onKey(event, down) {
    if (event.target instanceof HTMLButtonElement && (event.code === 'Enter' || event.code === 'Space') &&
        page.state !== 'ready') {
      return;  // a focused button's own key
    }
    event.preventDefault();  // F1-F12, Tab, Backspace, Alt and Ctrl combinations: the program's
    if (down && event.repeat) return;  // auto-repeat is left out, as in the window
    const mods = keyMods(event);
    const plain = (mods & 7) === 0;
    if (event.code === 'Escape' && down && plain && !escape) {
      escape = { timer: setTimeout(flushEscape, escDelay), up: false };
      return;
    }
    if (escape && event.code === 'Escape' && !down) {
      escape.up = true;
      return;
    }
    if (escape && down) {
      const number = plain ? escapeKey(event.code, mods) : 0;
      if (number > 0) {
        clearTimeout(escape.timer);
        escape = null;
        const fkey = `F${number}`;
        renamed.set(event.code, fkey);
        deliver(fkey, 0, true, true);
        return;
      }
      flushEscape();
    }
    if (!down && renamed.has(event.code)) {
      deliver(renamed.get(event.code), 0, false, false);
      renamed.delete(event.code);
      return;
    }
    deliver(event.code, mods, down, true);
  }

  // The cell under a point of the canvas, or null.
  function cellAt(event) {
    const r = canvas.getBoundingClientRect();
    const x = (event.clientX - r.left) / r.width;
    const y = (event.clientY - r.top) / r.height;
    if (x < 0 || x >= 1 || y < 0 || y >= 1) return null;
    return { row: Math.floor(y * rows) + 1, column: Math.floor(x * columns) + 1 };
  }

  function tapKey(event) {
    if (program !== 'kestrune') return tap.key();
    const cell = cellAt(event);
    return cell ? tap.key(cell, rows) : null;
  }

  // A tap presses its key when the finger (or the button) goes down, once the sound runs.
  // Before that it acts when it is lifted: Chromium lets a touch start sound only from
  // its pointerup (or click), not from its pointerdown.
  const pressed = new Map();  // pointerId to the key it holds down ('' for none)
  const onControl = (event) => event.target instanceof HTMLButtonElement ||
                               event.target instanceof HTMLAnchorElement;
  document.addEventListener('pointerdown', (event) => {
    if (onControl(event) || event.button > 0) return;
    canvas.focus();
    if (!link || !link.running() || !host()) return;
    const key = tapKey(event);
    pressed.set(event.pointerId, key || '');
    if (key) deliver(key, 0, true, true);
  });
  document.addEventListener('pointerup', (event) => {
    if (onControl(event) || event.button > 0) return;
    if (pressed.has(event.pointerId)) {
      const key = pressed.get(event.pointerId);
      pressed.delete(event.pointerId);
      if (key) deliver(key, 0, false, false);
      return;
    }
    if (!link) return;
    const key = tapKey(event);
    if (key) {
      deliver(key, 0, true, true);
      deliver(key, 0, false, false);
    } else if (!link.running()) {
      startAudio();
    }
  });
  document.addEventListener('pointercancel', (event) => {
    const key = pressed.get(event.pointerId);
    pressed.delete(event.pointerId);
    if (key) deliver(key, 0, false, false);
  });
  document.addEventListener('keydown', (event) => onKey(event, true));
  document.addEventListener('keyup', (event) => onKey(event, false));
  document.getElementById('fullscreen').addEventListener('click', () => {
    if (link) startAudio();
    if (document.fullscreenElement) document.exitFullscreen();
    else box.requestFullscreen();
  });
  again.addEventListener('click', () => {
    startAudio();
    canvas.focus();
    run();
  });
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);
  fit();

  webHost.load(window[`create_${program}`]).then(([instance, soundBytes]) => {
    module = instance;
    width = module._web_screen_width();
    height = module._web_screen_height();
    columns = module._web_screen_columns();
    rows = module._web_screen_rows();
    canvas.width = width;
    canvas.height = height;
    // Kept in memory: every frame is put whole, and tests read it back.
    context2d = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
    pixels = module._malloc(width * height * 4);
    fit();
    link = new webHost.Link(module, soundBytes, {
      record: recording,
      onStarted: () => {
        setState(link.audio ? 'playing' : 'ready',
                 link.audio ? '' : program === 'kestrune'
                   ? 'Tap or click a key on the bottom bar, or press a key, to start the sound.'
                   : 'Tap, click or press a key to start the sound and the waltz.');
      },
      onEnded: (ended, exitStatus, endPeriod, message) => {
        draw(true);
        if (ended) page.cells = cellsOf(ended);
        page.exitStatus = exitStatus;
        page.endSeconds = endPeriod / link.constants.timerHz;
        page.message = message;
        page.runs++;
        again.hidden = false;
        setState('ended', message ? `Ended: ${message}` : 'The program has ended.');
      },
      onRecorded: (samples) => { page.recorded = samples; },
    });
    webHost.speakerChoice(controls, link);
    page.constants = link.constants;
    page.link = link;
    requestAnimationFrame(frame);
    run();
  }).catch((error) => setState('failed', `The page could not start: ${error.message}`));
})();
