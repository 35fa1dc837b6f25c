// One program's page: runs the program (its WebAssembly module, made by emscripten with
// Asyncify) in a worker (program_worker.js), draws its screen into the canvas at the
// device's own pixels, fitted to any window, and hands it the keys, the taps and the
// clicks. The sound and the clock are web_host.js's: the page starts the sound in a user's
// gesture and hands the worklet's port to the worker, whose link then feeds the worklet
// with no help from this thread.
'use strict';

(() => {
  // A script before this one did not load: the page has said so.
  if (document.body.dataset.state === 'failed') return;
  const program = document.body.dataset.program;
  const params = webHost.params;
  // Test-only: keys at times of the playback clock, and the rendered sound kept for reading.
  const keyScript = params.get('keys') || '';
  const recording = keyScript !== '' || params.has('record');

  const canvas = document.getElementById('screen');
  const stage = document.getElementById('stage');
  const status = document.getElementById('status');
  const again = document.getElementById('again');
  const controls = document.querySelector('.controls');
  const tapNote = document.getElementById('taps');
  const keyBar = document.getElementById('keys');

  // What a tap or a click on the screen does, program by program. The key bar of KESTRUNE
  // holds the fields of keys 1 to 10 eight columns apart (and "Quit" in that of 10); its
  // ten keys are buttons below the screen too, and the one whose tune is being handed over
  // (its number bright white on blue) shows it.
  const taps = {
    kestrune: {
      note: 'Tap or click a number on the bottom bar, or one of the keys F1 to F10 below the ' +
            'screen, to play its tune; "Quit" (F10) ends. Keys: F1 to F9 play, F10 quits; Esc ' +
            'then 1 to 9 (or 0) does the same.',
      key: (cell, rows) => (cell.row === rows ? `F${Math.min(10, Math.ceil(cell.column / 8))}` : null),
      keys: Array.from({ length: 10 }, (_, i) => ({
        code: `F${i + 1}`, does: i < 9 ? `tune ${i + 1}` : 'quit',
        name: i < 9 ? `F${i + 1}: play tune ${i + 1}` : 'F10: quit',
      })),
      lit: (cells, n) => cells[2 * (24 * 80 + 8 * n - 7) + 1] === 0x1f,
      // The first tap or key starts the sound and is also the key it is.
      firstPasses: true,
    },
    waltz: {
      note: 'The first tap, click or key starts the sound; once the waltz plays, a tap or a ' +
            'click on the screen, or any key, stops it. A swipe scrolls the page and stops nothing.',
      key: () => 'Space',
      keys: [],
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
    keysGiven: 0,     // key presses and releases handed to the program
    firstScreenAt: null,  // performance.now() of the first screen's drawing
    rate: 0,
    recorded: null,   // Float32Array of the sound from period 0 to the end (?keys= or ?record)
    audioContext: null,
    cells: null,      // Uint8Array of 2000 code/attribute pairs as last shown
    constants: null,  // the host's numbers, from the module
    raster: null,     // the canvas of the program's own pixels (640 x 400), before scaling
    fit: null,        // how the screen was last fitted: { scale, device, layout }
  };
  // Samples the worklet last said it had rendered, as of the worker's last word.
  Object.defineProperty(page, 'rendered', { get: () => (link ? link.state.rendered : 0) });
  // Whether the program waits (a key, the worklet), as of the worker's last word.
  Object.defineProperty(page, 'blocked', { get: () => (link ? link.state.blocked : false) });
  window.speakerPage = page;

  function setState(state, text) {
    page.state = state;
    document.body.dataset.state = state;
    if (text !== undefined) status.textContent = text;
  }

  // The key buttons, for the program that has a key bar.
  const keyButtons = tap.keys.map((key) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.key = key.code;
    button.setAttribute('aria-label', key.name);
    button.setAttribute('aria-pressed', 'false');
    const name = document.createElement('span');
    name.textContent = key.code;
    const does = document.createElement('span');
    does.className = 'does';
    does.textContent = key.does;
    button.append(name, does);
    keyBar.append(button);
    return button;
  });
  keyBar.hidden = keyButtons.length === 0;

  if (webHost.refuseFile(status)) return;

  let worker = null;
  let link = null;     // the worker's link as the page knows it, once the module has loaded
  let soundBytes = null;
  let width = 640;
  let height = 400;
  let columns = 80;
  let rows = 25;

  // The program's pixels are put whole into the raster; the view (the canvas on the page,
  // whose backing store is its size in device pixels) shows them scaled: by a whole factor
  // where that fits, else through the raster at the next whole factor up and then one
  // smooth step down, so that every pixel of a glyph stays square and as wide as its
  // neighbours.
  const raster = document.createElement('canvas');
  let rasterContext = null;
  const magnified = document.createElement('canvas');
  const view = canvas.getContext('2d', { alpha: false });
  page.raster = raster;

  function present() {
    if (!rasterContext) return;
    const w = canvas.width;
    const h = canvas.height;
    const whole = Math.round(w / width);
    view.imageSmoothingEnabled = false;
    if (whole >= 1 && w === whole * width && h === whole * height) {
      view.drawImage(raster, 0, 0, w, h);
      return;
    }
    // The whole factor at or above the view's, so that the smooth step only ever shrinks:
    // an edge then blends into one device pixel at most.
    const factor = Math.max(1, Math.ceil(w / width));
    let source = raster;
    if (factor > 1) {
      if (magnified.width !== factor * width || magnified.height !== factor * height) {
        magnified.width = factor * width;
        magnified.height = factor * height;
      }
      const m = magnified.getContext('2d', { alpha: false });
      m.imageSmoothingEnabled = false;
      m.drawImage(raster, 0, 0, magnified.width, magnified.height);
      source = magnified;
    }
    view.imageSmoothingEnabled = true;
    // Far below the raster's size, the better filter keeps thin strokes from vanishing.
    view.imageSmoothingQuality = w < source.width / 2 ? 'high' : 'low';
    view.drawImage(source, 0, 0, w, h);
  }

  function setBacking(w, h) {
    if (w < 1 || h < 1) return;
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    present();
  }

  const host = () => link !== null && link.state.running;
  page.readCells = () => page.cells;
  page.now = () => (link && link.state.running ? link.state.now : null);

  // A frame from the worker: the clock, and the screen's pixels when they changed.
  function shown(message) {
    link.state = message.frame;
    if (message.cells) page.cells = message.cells;
    if (!message.pixels) return;
    const bytes = new Uint8ClampedArray(message.pixels);
    rasterContext.putImageData(new ImageData(bytes, width, height), 0, 0);
    present();
    page.frames++;
    // The first drawing of what the program drew before its first wait: its first screen.
    if (page.firstScreenAt === null && link.state.blocked) page.firstScreenAt = performance.now();
    if (tap.lit) {
      keyButtons.forEach((button, i) => {
        const lit = tap.lit(page.cells, i + 1);
        button.classList.toggle('lit', lit);
        button.setAttribute('aria-pressed', lit ? 'true' : 'false');
      });
    }
  }

  // One question to the worker at a time, on every animation frame and, where the browser
  // paints no frames (a hidden or throttled page), on a timer.
  let asked = false;
  function ask(force) {
    if (!link || (asked && !force)) return;
    asked = true;
    worker.postMessage({ frame: true, force: Boolean(force) });
  }

  function frame() {
    ask(false);
    requestAnimationFrame(frame);
  }

  // How big the screen is shown. A whole number of device pixels a pixel where one fills at
  // least wholeShare of the room; else the size that fits. At least 320 CSS pixels wide
  // where the width allows it (a very low window); the notes below may be scrolled to, the
  // status line, the controls and the keys stay in sight, and nothing is ever wider than
  // the window.
  const wholeShare = 0.8;
  const gap = 6;
  function scaleFor(roomWide, roomHigh, ratio) {
    const fits = Math.max(0, Math.min(roomWide / width, roomHigh / height)) * ratio;
    const whole = Math.floor(fits);
    const device = whole >= 1 && whole / fits >= wholeShare ? whole : fits;
    return Math.max(device / ratio, Math.min(320, roomWide) / width);
  }

  // The layouts the keys allow: none, one row or two below the screen, two columns beside
  // it. The one that shows the screen biggest wins.
  function layouts(roomWide, roomHigh, ratio) {
    if (keyButtons.length === 0) return [{ name: 'none', scale: scaleFor(roomWide, roomHigh, ratio) }];
    const key = 44;
    const found = [];
    const oneRow = scaleFor(roomWide, roomHigh - key - gap, ratio);
    if (oneRow * width >= 10 * key + 9 * gap) found.push({ name: 'row', scale: oneRow });
    found.push({ name: 'rows', scale: scaleFor(roomWide, roomHigh - 2 * key - 2 * gap, ratio) });
    if (5 * key + 4 * gap <= roomHigh) {
      found.push({ name: 'beside', scale: scaleFor(roomWide - 2 * key - 2 * gap, roomHigh, ratio) });
    }
    return found;
  }

  function fit() {
    const full = document.fullscreenElement === stage;
    const ratio = window.devicePixelRatio || 1;
    const roomWide = full ? window.innerWidth : document.documentElement.clientWidth - 16;
    const roomHigh = full ? window.innerHeight
                          : window.innerHeight - 24 - status.offsetHeight - controls.offsetHeight;
    const chosen = layouts(roomWide, roomHigh, ratio).reduce((best, l) => (l.scale > best.scale ? l : best));
    // A whole number of device pixels each way, and the CSS size that covers just those.
    const deviceWide = Math.round(width * chosen.scale * ratio);
    const deviceHigh = Math.round(height * chosen.scale * ratio);
    const cssWide = deviceWide / ratio;
    canvas.style.width = `${cssWide}px`;
    canvas.style.height = `${deviceHigh / ratio}px`;
    stage.dataset.keys = chosen.name;
    keyBar.style.width = chosen.name === 'row' || chosen.name === 'rows' ? `${cssWide}px` : '';
    setBacking(deviceWide, deviceHigh);
    page.fit = { scale: chosen.scale, device: chosen.scale * ratio, layout: chosen.name };
    page.fitted = `${window.innerWidth}x${window.innerHeight}@${ratio}`;
  }

  // The device's pixel ratio changes with the zoom and between screens: fitted again.
  function watchRatio() {
    const query = window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
    query.addEventListener('change', () => {
      fit();
      watchRatio();
    }, { once: true });
  }

  function startAudio() {
    if (link.audio) {
      webHost.resumeSound(link.audio.context);
      return true;
    }
    // The worker tells the worklet its run once it has the port.
    const first = { generation: 0, rings: null, speaker: webHost.speakerModels.indexOf(link.speaker) };
    const sound = webHost.startSound(soundBytes, { record: recording, first, transport: link.transport });
    if (!sound) return false;  // no gesture: the next one starts it
    link.audio = sound;
    page.audioContext = sound.context;
    page.rate = sound.context.sampleRate;
    sound.ready.then((node) => {
      const line = new MessageChannel();
      node.port.postMessage({ link: line.port1 }, [line.port1]);
      worker.postMessage({ audio: { port: line.port2, rate: sound.context.sampleRate, output: sound.output } },
                         [line.port2]);
    }).catch((error) => failed(`worklet.js: ${error.message}`));
    setState('playing', recording ? 'Playing a key script.' : '');
    return true;
  }

  function run() {
    page.recorded = null;
    again.hidden = true;
    // The worker takes the run before any key sent after it: the keys go to it from now.
    link.state.running = true;
    worker.postMessage({ run: keyScript });
  }

  function keyMods(event) {
    return (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
           (event.getModifierState('CapsLock') ? 8 : 0) | (event.getModifierState('NumLock') ? 16 : 0);
  }

  const running = () => link !== null && link.running();

  // A key to the program. From a user's gesture (`gesture`): the first one starts the sound,
  // and goes on to the program only where the first key is a key (KESTRUNE).
  function deliver(code, mods, down, gesture) {
    if (!link) return;
    if (!link.running()) {
      if (!gesture || !down) return;
      const first = !link.audio;
      if (!startAudio()) return;
      if (first && !tap.firstPasses) return;
    }
    if (!link.state.running) return;
    page.keysGiven++;
    worker.postMessage({ key: code, mods: down ? mods : 0, down, at: performance.timeOrigin + performance.now() });
  }

  // Esc then a digit is a function key, as on the terminal, for keyboards whose F-keys are
  // the laptop's: the module says which (web_escape_key, the rule's one home). Esc then Tab
  // gives the program a Tab (a Tab alone moves on from the screen). Esc alone goes on after
  // escDelay.
  const escDelay = 500;
  // The worker has asked the module for every key that may stand for one.
  function escapeKey(code, mods) {
    const found = link ? link.escapes[code] : undefined;
    return found ? found[(mods & 16) !== 0 ? 1 : 0] : 0;
  }
  let escape = null;        // { timer, up } while an Esc waits for what follows
  const renamed = new Map(); // a key's code to the key it went down as (Esc then ...)
  const keysDown = new Set(); // codes the program has been given down, not yet up
  function flushEscape() {
    if (!escape) return;
    const held = escape;
    escape = null;
    clearTimeout(held.timer);
    deliver('Escape', 0, true, false);
    if (held.up) deliver('Escape', 0, false, false);
  }

  function press(code, mods, gesture) {
    keysDown.add(code);
    deliver(code, mods, true, gesture);
  }
  function release(code) {
    keysDown.delete(code);
    deliver(code, 0, false, false);
  }

  // The screen's keys, while it has the focus.
  function onKey(event, down) {
    const mods = keyMods(event);
    const plain = (mods & 7) === 0;
    if (event.code === 'Tab' && !(down && escape) && !renamed.has('Tab')) return;  // moves on
    event.preventDefault();  // F1-F12, Backspace, Alt and Ctrl combinations: the program's
    if (down && event.repeat) return;  // auto-repeat is left out, as in the window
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
      const stands = number > 0 ? `F${number}` : event.code === 'Tab' ? 'Tab' : null;
      if (stands) {
        clearTimeout(escape.timer);
        escape = null;
        renamed.set(event.code, stands);
        press(stands, stands === 'Tab' ? mods : 0, true);
        return;
      }
      flushEscape();
    }
    if (!down && renamed.has(event.code)) {
      release(renamed.get(event.code));
      renamed.delete(event.code);
      return;
    }
    if (down) press(event.code, mods, true);
    else release(event.code);
  }

  // The cell under a point of the canvas, or null.
  function cellAt(event) {
    const r = canvas.getBoundingClientRect();
    const x = (event.clientX - r.left) / r.width;
    const y = (event.clientY - r.top) / r.height;
    if (x < 0 || x >= 1 || y < 0 || y >= 1) return null;
    return { row: Math.floor(y * rows) + 1, column: Math.floor(x * columns) + 1 };
  }

  function screenKey(event) {
    if (program !== 'kestrune') return tap.key();
    const cell = cellAt(event);
    return cell ? tap.key(cell, rows) : null;
  }

  // Pointers. On the screen a mouse button presses its key when it goes down (once the
  // sound runs); a finger's touch is a key only as a tap: lifted where it went down, soon,
  // alone. A swipe (it scrolls the page), a pinch or a long press is none, and neither is
  // a touch on a control. Before the sound runs a press acts when it is lifted: Chromium
  // lets a touch start sound only from its pointerup (or click), not from its pointerdown.
  // The key buttons press their key as it goes down and let go as it comes up, by any
  // pointer; the first press, before the sound, as it comes up.
  const tapSlop = 10;        // CSS pixels a tap may wander
  const longPress = 500;     // milliseconds: held longer, a touch is no tap
  const held = new Map();    // pointerId to the key it holds down
  const touches = new Map(); // pointerId to a touch that may still be a tap
  const pending = new Map(); // pointerId to the key button pressed before the sound ran
  const isControl = (target) => target instanceof Element &&
    target.closest('button, a, select, input, textarea, label, summary') !== null;
  const keyButtonOf = (target) => (target instanceof Element ? target.closest('#keys button') : null);
  let keyClickByPointer = false;

  function tapped(event, onScreen) {
    canvas.focus({ preventScroll: true });
    const key = onScreen ? screenKey(event) : null;
    if (key) {
      deliver(key, 0, true, true);
      deliver(key, 0, false, false);
    } else if (link && !link.running()) {
      startAudio();
    }
  }

  document.addEventListener('pointerdown', (event) => {
    if (event.button > 0) return;
    const button = keyButtonOf(event.target);
    if (button) {
      const key = button.dataset.key;
      if (running() && host()) {
        held.set(event.pointerId, key);
        deliver(key, 0, true, true);
      } else {
        pending.set(event.pointerId, key);
      }
      return;
    }
    if (isControl(event.target)) return;
    if (event.pointerType !== 'mouse') {
      // A second finger makes every touch a pinch.
      const alone = touches.size === 0;
      for (const touch of touches.values()) touch.spoiled = true;
      touches.set(event.pointerId, { x: event.clientX, y: event.clientY, at: event.timeStamp,
                                     onScreen: event.target === canvas, spoiled: !alone });
      return;
    }
    canvas.focus({ preventScroll: true });
    if (event.target !== canvas || !running() || !host()) return;
    const key = screenKey(event);
    if (!key) return;
    held.set(event.pointerId, key);
    deliver(key, 0, true, true);
  });
  document.addEventListener('pointermove', (event) => {
    const touch = touches.get(event.pointerId);
    if (touch && Math.hypot(event.clientX - touch.x, event.clientY - touch.y) > tapSlop) touch.spoiled = true;
  });
  document.addEventListener('pointerup', (event) => {
    if (event.button > 0) return;
    if (held.has(event.pointerId)) {
      const key = held.get(event.pointerId);
      held.delete(event.pointerId);
      deliver(key, 0, false, false);
      keyClickByPointer = keyButtonOf(event.target) !== null;
      return;
    }
    if (pending.has(event.pointerId)) {
      const key = pending.get(event.pointerId);
      pending.delete(event.pointerId);
      if (keyButtonOf(event.target)?.dataset.key !== key) return;  // slid off the key
      deliver(key, 0, true, true);
      deliver(key, 0, false, false);
      keyClickByPointer = true;
      return;
    }
    const touch = touches.get(event.pointerId);
    if (touch) {
      touches.delete(event.pointerId);
      const moved = Math.hypot(event.clientX - touch.x, event.clientY - touch.y) > tapSlop;
      if (!touch.spoiled && !moved && event.timeStamp - touch.at <= longPress) tapped(event, touch.onScreen);
      return;
    }
    if (event.pointerType !== 'mouse' || isControl(event.target) || keyButtonOf(event.target)) return;
    // A mouse click off the screen, or any before the sound: it starts the sound.
    if (!running()) tapped(event, event.target === canvas);
  });
  document.addEventListener('pointercancel', (event) => {
    touches.delete(event.pointerId);
    pending.delete(event.pointerId);
    const key = held.get(event.pointerId);
    held.delete(event.pointerId);
    if (key) deliver(key, 0, false, false);
  });
  // A key button keeps the focus where it was (the screen, with its keys) when clicked.
  keyBar.addEventListener('mousedown', (event) => event.preventDefault());
  // A key button pressed from the keyboard (Enter or Space) or by assistive technology:
  // a click no pointer made.
  keyBar.addEventListener('click', (event) => {
    const button = keyButtonOf(event.target);
    if (!button) return;
    if (keyClickByPointer) {
      keyClickByPointer = false;
      return;
    }
    deliver(button.dataset.key, 0, true, true);
    deliver(button.dataset.key, 0, false, false);
  });

  canvas.addEventListener('keydown', (event) => onKey(event, true));
  canvas.addEventListener('keyup', (event) => onKey(event, false));
  // Keys held when the focus leaves would otherwise stay down for the program.
  canvas.addEventListener('blur', () => {
    flushEscape();
    for (const [code, stands] of renamed) {
      renamed.delete(code);
      release(stands);
    }
    for (const code of [...keysDown]) release(code);
  });

  document.getElementById('fullscreen').addEventListener('click', () => {
    if (link) startAudio();
    if (document.fullscreenElement) document.exitFullscreen();
    else stage.requestFullscreen();
  });
  again.addEventListener('click', () => {
    startAudio();
    canvas.focus();
    run();
  });
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', () => {
    fit();
    if (document.fullscreenElement === stage) canvas.focus({ preventScroll: true });
  });
  // The status line and the controls may wrap to more lines (a longer message, Run again).
  if (typeof ResizeObserver === 'function') {
    let seen = '';
    new ResizeObserver(() => {
      const now = `${status.offsetHeight},${controls.offsetHeight}`;
      if (now !== seen) {
        seen = now;
        fit();
      }
    }).observe(document.querySelector('main'));
  }
  watchRatio();
  fit();
  // The screen has the keys from the start, as a page that opens on a key press expects.
  canvas.focus({ preventScroll: true });

  // What the worker says.
  function heard(m) {
    if (m.frame) {
      asked = false;
      shown(m);
    }
    if (m.started) {
      setState(link.audio ? 'playing' : 'ready',
               link.audio ? '' : program === 'kestrune'
                 ? 'Tap or click a key (F1 to F10) or the bottom bar, or press a key, to start the sound.'
                 : 'Tap, click or press a key to start the sound and the waltz.');
    }
    if (m.ended) {
      link.state.running = false;
      page.exitStatus = m.ended.status;
      page.endSeconds = m.ended.endPeriod / link.constants.timerHz;
      page.message = m.ended.message;
      page.runs++;
      again.hidden = false;
      setState('ended', m.ended.message ? `Ended: ${m.ended.message}` : 'The program has ended.');
    }
    if (m.recorded) page.recorded = m.recorded;
    if (m.keyDelay) page.keyDelays.push(m.keyDelay);
  }

  // The link as the page sees it: what the worker last said, and the sound the page holds.
  function linkOf(loaded) {
    let speaker = webHost.speakerModel();
    return {
      state: { now: 0, blocked: false, rendered: 0, played: 0, underruns: 0, lead: 0, running: false },
      audio: null,  // { context, output, ready } once the sound has been started
      constants: { timerHz: loaded.timerHz },
      shared: loaded.shared,
      transport: loaded.transport,
      escapes: loaded.escapes,
      get speaker() { return speaker; },
      set speaker(name) {
        speaker = name;
        worker.postMessage({ speaker: name });
      },
      get underruns() { return this.state.underruns; },
      get lead() { return this.state.lead; },
      get rendered() { return this.state.rendered; },
      playedNow() { return this.state.played; },
      running() { return this.audio !== null && this.audio.context.state === 'running'; },
    };
  }

  page.keyDelays = [];  // with ?measure: { transit, lead } in ms for each key down
  // Started by the page's head, the module loading since (program.html.in).
  worker = self.programWorker.worker;
  page.worker = worker;  // for the tests that hold the program's thread up
  const failed = (text) => {
    // The sound device is handed back: a context left open keeps it.
    const context = link && link.audio && link.audio.context;
    if (context && context.state !== 'closed') context.close();
    setState('failed', `The page could not start: ${text}`);
  };
  // A worker's file that does not load gives an error with no message.
  worker.onerror = (event) => failed(event.message || 'program_worker.js did not load');
  // The module loads in the worker while the page fetches the sound module's bytes.
  let loadedWord = null;
  worker.onmessage = (event) => {
    const m = event.data;
    // emscripten's words for a module that did not come name no file (a CompileError on
    // the server's page for the missing one): the file is asked for again to say so.
    if (m.failed) {
      const file = `${program}.wasm`;
      fetch(file, { method: 'HEAD' }).catch(() => null)
        .then((answer) => failed(answer && answer.ok ? m.failed : `${file} did not load.`));
    }
    if (m.loaded) {
      loadedWord = m.loaded;
      if (soundBytes) begin();
    } else if (link) {
      heard(m);
    }
  };
  for (const event of self.programWorker.heard) (event.type === 'error' ? worker.onerror : worker.onmessage)(event);
  self.programWorker.heard = null;
  webHost.loadSound().then((bytes) => {
    soundBytes = bytes;
    if (loadedWord) begin();
  }).catch((error) => failed(error.message));

  function begin() {
    const loaded = loadedWord;
    width = loaded.width;
    height = loaded.height;
    columns = loaded.columns;
    rows = loaded.rows;
    raster.width = width;
    raster.height = height;
    // Kept in memory: every frame is put whole, and tests read it back.
    rasterContext = raster.getContext('2d', { alpha: false, willReadFrequently: true });
    fit();
    link = linkOf(loaded);
    // The model kept in this browser (the worker has no storage), before the first run.
    worker.postMessage({ speaker: link.speaker });
    webHost.speakerChoice(controls, link);
    page.constants = link.constants;
    page.link = link;
    requestAnimationFrame(frame);
    setInterval(() => ask(false), 100);
    run();
  }
})();
