// A program page's program, off the page's main thread: the program's module runs here with
// its host and the link to the worklet (web_host.js), so the ticks the sound waits for are
// sent however busy the page is with drawing, layout, events and garbage. The page
// (program.js) starts the worker and tells it its query, starts the sound in a user's gesture
// and hands over a port to the worklet; it sends the keys and asks for frames, and this
// side answers with the program's pixels when they changed, the cells and the clock.
//
// From the page:
//   { program, search, speaker }         load the program's module (first, once); `search`
//                                        the page's query, as webHost.params reads it
//   { run: keys }                        start a run (keys: the ?keys= script, or '')
//   { key, mods, down, at }              a key down or up; `at` the page's time of it
//   { frame, force }                     the screen and the clock as they are now
//   { audio: { port, rate, output } }    the sound has started: the worklet's port
//   { speaker }                          the model of the next run's sound
//   { hold: ms }                         (tests) keeps this thread from running for `ms`,
//                                        as a loaded machine may
// To the page:
//   { loaded: { ... } }, { failed: text } the module's numbers, or why it could not load
//   { started }, { ended: { status, endPeriod, message } }   a run's start and end
//   { frame: state, pixels?, cells }     pixels only when the screen looks different
//   { recorded: Float32Array }           a run's sound, from period 0 to its end
//   { held: { before, after, underruns } } the samples handed to the output before and
//                                        after a hold, and the gaps in the sound by then
//   { keyDelay: { transit, lead } }      with ?measure: ms from the page's key to here, and
//                                        how far ahead of the output its note can first
//                                        sound then (the clock's time; on the live way the
//                                        sound's next tick)
'use strict';

let module = null;
let link = null;
let pixels = 0;
let screen = null;  // { width, height, columns, rows }
let measure = false;

function state() {
  return {
    now: link.now(), blocked: link.blocked, rendered: link.rendered, played: link.playedNow(),
    underruns: link.underruns, lead: link.lead, running: link.host !== 0,
  };
}

// The cells and the cursor as shown: the 4,003 bytes the native reference tool reads.
function cellsOf(shown) {
  const count = 2 * screen.columns * screen.rows;
  const bytes = new Uint8Array(count + 3);
  const cells = module._web_cells(shown);
  bytes.set(module.HEAPU8.subarray(cells, cells + count));
  const cursor = module._web_cursor(shown);
  bytes.set([cursor & 255, (cursor >> 8) & 255, (cursor >> 16) & 255], count);
  return bytes;
}

// The screen of `shown` (a host, also one the link has let go at its end) as a message.
function frameOf(shown, force) {
  const message = { frame: state() };
  const transfer = [];
  if (shown) {
    if (module._web_draw(shown, pixels, force ? 1 : 0)) {
      message.pixels = module.HEAPU8.slice(pixels, pixels + screen.width * screen.height * 4).buffer;
      transfer.push(message.pixels);
    }
    message.cells = cellsOf(shown);
  }
  return [message, transfer];
}

// Only a digit key can stand for a function key after Esc (pc_keys.h); which one, with
// NumLock off and on, is the module's answer (web_escape_key), asked once for the page.
function escapeTable() {
  const table = {};
  const ask = (code, mods) => {
    const text = module._malloc(code.length + 1);
    module.HEAPU8.set([...code].map((c) => c.charCodeAt(0) & 127), text);
    module.HEAPU8[text + code.length] = 0;
    const number = module._web_escape_key(text, mods);
    module._free(text);
    return number;
  };
  for (let digit = 0; digit < 10; digit++) {
    for (const code of [`Digit${digit}`, `Numpad${digit}`]) {
      const found = [ask(code, 0), ask(code, 16)];
      if (found[0] || found[1]) table[code] = found;
    }
  }
  return table;
}

function load(program, search, speaker) {
  self.pageSearch = search;
  importScripts('web_host.js');
  // On the shared rings' way the module built on shared memory, which the worklet runs too.
  const file = webHost.canShare ? `${program}_shared` : program;
  importScripts(`${file}.js`);
  measure = webHost.params.has('measure');
  const source = webHost.canShare ? { glue: `${file}.js`, wasm: `${file}.wasm` } : null;
  webHost.loadModule(self[`create_${program}`], source).then((instance) => {
    module = instance;
    screen = {
      width: module._web_screen_width(), height: module._web_screen_height(),
      columns: module._web_screen_columns(), rows: module._web_screen_rows(),
    };
    pixels = module._malloc(screen.width * screen.height * 4);
    const record = webHost.params.get('keys') || webHost.params.has('record');
    link = new webHost.Link(module, null, {
      record: Boolean(record),
      onStarted: () => postMessage({ started: true, frame: state() }),
      onEnded: (ended, status, endPeriod, message) => {
        // What the program's screen holds at its end, drawn before the host goes.
        const [last, transfer] = frameOf(ended, true);
        last.ended = { status, endPeriod, message };
        postMessage(last, transfer);
      },
      onRecorded: (samples) => postMessage({ recorded: samples }, [samples.buffer]),
    });
    if (webHost.speakerModels.includes(speaker)) link.speaker = speaker;
    // The program's first screen goes to the page at its first wait, not at the page's next
    // question: the page opens that much sooner.
    const block = module.webBlock;
    let firstShown = false;
    module.webBlock = () => {
      if (!firstShown && link.host) {
        firstShown = true;
        // Once the program is suspended: no call into the module while it unwinds.
        queueMicrotask(() => {
          if (!link.host) return;
          const [message, transfer] = frameOf(link.host, false);
          postMessage(message, transfer);
        });
      }
      return block();
    };
    postMessage({
      loaded: {
        ...screen, timerHz: link.constants.timerHz, shared: link.shared, transport: link.transport,
        escapes: escapeTable(),
      },
    });
  }).catch((error) => postMessage({ failed: error.message }));
}

onmessage = (event) => {
  const m = event.data;
  if (m.program !== undefined) {
    load(m.program, m.search, m.speaker);
    return;
  }
  if (!link) return;
  if (m.key !== undefined) {
    if (!link.host) return;
    module.ccall('web_key', null, ['number', 'string', 'number', 'number'],
                 [link.host, m.key, m.mods, m.down ? 1 : 0]);
    if (measure && m.down && link.audio) {
      const transit = performance.timeOrigin + performance.now() - m.at;
      const lead = (1000 * (link.noteSample() - link.playedNow())) / link.audio.rate;
      postMessage({ keyDelay: { transit, lead } });
    }
    link.wakeProgram();
  } else if (m.frame !== undefined) {
    const [message, transfer] = frameOf(link.host, m.force);
    postMessage(message, transfer);
  } else if (m.run !== undefined) {
    link.beginRun(m.run !== '');
    module.ccall('web_run', 'number', ['string', 'number'], [m.run, link.soundTicks ? 1 : 0], { async: true });
  } else if (m.audio !== undefined) {
    link.attach(m.audio.port, m.audio.rate, m.audio.output);
  } else if (m.speaker !== undefined) {
    link.speaker = m.speaker;
  } else if (m.hold !== undefined) {
    const before = link.playedNow();
    const until = performance.now() + m.hold;
    while (performance.now() < until) { /* held */ }
    const after = link.playedNow();
    // The worklet's count as it stands now (the rings), else as last reported.
    const underruns = link.rings ? Atomics.load(link.rings.control, webHost.slot.underruns) : link.underruns;
    postMessage({ held: { before, after, underruns } });
  }
};
