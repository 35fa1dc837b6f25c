// One program's page: runs the program (its WebAssembly module, made by emscripten with
// Asyncify), draws its screen into the canvas, hands it the keys, and runs the sound in an
// AudioWorklet. The worklet's rendered sample count is the playback clock; see
// platform/web/web_host.h for the message flow between the two.
'use strict';

(() => {
  const program = document.body.dataset.program;
  const params = new URLSearchParams(location.search);
  // Test-only: keys at times of the playback clock, and the rendered sound kept for reading.
  const keyScript = params.get('keys') || '';
  const recording = keyScript !== '' || params.has('record');

  const canvas = document.getElementById('screen');
  const box = document.getElementById('screen-box');
  const status = document.getElementById('status');
  const again = document.getElementById('again');
  // Kept in memory: every frame is put whole, and tests read it back.
  const context2d = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
  const width = canvas.width;
  const height = canvas.height;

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
    rendered: 0,      // samples the worklet last said it had rendered
    audioContext: null,
    cells: null,      // Uint8Array of 2000 code/attribute pairs as last shown
  };
  window.speakerPage = page;
  // The cells and the cursor as shown: the 4,003 bytes the native reference tool reads.
  function cellsOf(shown) {
    const bytes = new Uint8Array(4003);
    const cells = module._web_cells(shown);
    bytes.set(module.HEAPU8.subarray(cells, cells + 4000));
    const cursor = module._web_cursor(shown);
    bytes.set([cursor & 255, (cursor >> 8) & 255, (cursor >> 16) & 255], 4000);
    return bytes;
  }
  page.readCells = () => (host ? cellsOf(host) : page.cells);
  page.now = () => (host ? module._web_now(host) : null);

  function setState(state, text) {
    page.state = state;
    document.body.dataset.state = state;
    if (text !== undefined) status.textContent = text;
  }

  let module = null;
  let host = 0;        // the running program's host, 0 between runs
  let pixels = 0;      // width * height * 4 bytes in the module's memory
  let wake = null;     // resumes the program from its wait
  let audio = null;    // { context, node } once the sound runs
  let generation = 0;  // counts runs, so a late message of an earlier run is ignored
  let soundBytes = null;

  function wakeProgram() {
    const resume = wake;
    wake = null;
    if (resume) resume();
  }

  function draw(force) {
    if (!host) return;
    if (module._web_draw(host, pixels, force ? 1 : 0)) {
      const bytes = new Uint8ClampedArray(module.HEAPU8.buffer, pixels, width * height * 4);
      context2d.putImageData(new ImageData(bytes, width, height), 0, 0);
      page.frames++;
      // The first drawing of what the program drew before its first wait: its first screen.
      if (page.firstScreenAt === null && page.blocked) page.firstScreenAt = performance.now();
    }
  }

  function frame() {
    draw(false);
    requestAnimationFrame(frame);
  }

  // Whole multiples of the raster that fit the window (or the screen, in full screen).
  function fit() {
    const full = document.fullscreenElement === box;
    const roomWide = full ? window.innerWidth : document.documentElement.clientWidth - 16;
    const roomHigh = full ? window.innerHeight : window.innerHeight - 170;
    const scale = Math.max(1, Math.floor(Math.min(roomWide / width, roomHigh / height)));
    canvas.style.width = `${width * scale}px`;
    canvas.style.height = `${height * scale}px`;
  }

  function post(message, transfer) {
    if (audio && audio.node) audio.node.port.postMessage(message, transfer || []);
  }

  let chunks = [];  // the recording so far

  // The sound from period 0 to the end: the renderer's first `latency` samples come before
  // its sound of period 0, as in the headless export.
  function joinRecording(parts, latency) {
    const length = parts.reduce((sum, part) => sum + part.length, 0);
    const all = new Float32Array(length);
    let at = 0;
    for (const part of parts) {
      all.set(part, at);
      at += part.length;
    }
    return all.slice(latency);
  }

  function onWorkletMessage(event) {
    const m = event.data;
    if (m.generation !== generation) return;
    if (m.rendered !== undefined) page.rendered = m.rendered;
    if (m.rendered !== undefined && host) {
      module._web_rendered(host, m.rendered);
      wakeProgram();
    }
    if (m.samples) chunks.push(m.samples);
    if (m.finished && recording) page.recorded = joinRecording(chunks, m.latency);
  }

  // Browsers start sound only from a click or a key: the first one starts the sound, and
  // with it the program's clock, which stands at 0 until then.
  function startAudio() {
    if (audio || !soundBytes) return;
    // Test-only: a context at another rate than the device's (?rate=48000).
    const rate = Number(params.get('rate'));
    const context = rate > 0 ? new AudioContext({ sampleRate: rate }) : new AudioContext();
    audio = { context, node: null };
    page.audioContext = context;
    page.rate = context.sampleRate;
    if (host) module._web_audio_started(host, context.sampleRate);
    setState('playing', recording ? 'Playing a key script.' : '');
    context.audioWorklet.addModule('worklet.js').then(() => {
      const node = new AudioWorkletNode(context, 'speaker-sound', {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [1],
        processorOptions: { wasm: soundBytes, generation, record: recording, volume: 0.25 },
      });
      node.port.onmessage = onWorkletMessage;
      node.connect(context.destination);
      audio.node = node;
    });
  }

  function run() {
    generation++;
    post({ reset: generation });
    page.recorded = null;
    chunks = [];
    again.hidden = true;
    module.ccall('web_run', 'number', ['string'], [keyScript], { async: true });
  }

  function keyMods(event) {
    return (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
           (event.getModifierState('CapsLock') ? 8 : 0) | (event.getModifierState('NumLock') ? 16 : 0);
  }

  function onKey(event, down) {
    if (event.target instanceof HTMLButtonElement && (event.code === 'Enter' || event.code === 'Space') &&
        page.state !== 'ready') {
      return;  // a focused button's own key
    }
    event.preventDefault();  // F1-F12, Tab, Backspace, Alt and Ctrl combinations: the program's
    if (!audio) {
      if (down) startAudio();
      return;
    }
    if (!host || (down && event.repeat)) return;  // auto-repeat is left out, as in the window
    module.ccall('web_key', null, ['number', 'string', 'number', 'number'],
                 [host, event.code, down ? keyMods(event) : 0, down ? 1 : 0]);
    wakeProgram();
  }

  document.addEventListener('keydown', (event) => onKey(event, true));
  document.addEventListener('keyup', (event) => onKey(event, false));
  document.addEventListener('pointerdown', (event) => {
    if (event.target instanceof HTMLButtonElement || event.target instanceof HTMLAnchorElement) return;
    startAudio();
    canvas.focus();
  });
  document.getElementById('fullscreen').addEventListener('click', () => {
    startAudio();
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

  const moduleArguments = {
    print: (text) => console.log(text),
    printErr: (text) => console.log(text),
  };
  Promise.all([
    window[`create_${program}`](moduleArguments),
    fetch('sound.wasm').then((response) => response.arrayBuffer()),
  ]).then(([instance, bytes]) => {
    module = instance;
    soundBytes = bytes;
    pixels = module._malloc(width * height * 4);
    module.webBlock = () => {
      page.blocked = true;
      return new Promise((resolve) => { wake = () => { page.blocked = false; resolve(); }; });
    };
    module.webSendTicks = (firstTick, states) => post({ generation, firstTick, states }, [states.buffer]);
    module.webHostStarted = (started) => {
      host = started;
      if (audio) module._web_audio_started(host, audio.context.sampleRate);
      setState(audio ? 'playing' : 'ready',
               audio ? '' : 'Click the page or press a key to start the sound.');
    };
    module.webHostEnded = (ended, exitStatus, endPeriod, message) => {
      draw(true);
      if (ended) {
        page.cells = cellsOf(ended);
      }
      host = 0;
      post({ generation, end: endPeriod });
      page.exitStatus = exitStatus;
      page.endSeconds = endPeriod / 1193180;
      page.message = message;
      page.runs++;
      again.hidden = false;
      setState('ended', message ? `Ended: ${message}` : 'The program has ended.');
    };
    requestAnimationFrame(frame);
    run();
  });
})();
