// The page's side of the web host, shared by every page: loads a page's module and the
// sound module, runs the host's waits (webBlock), starts the AudioWorklet on a user's
// gesture, carries tick states to it and its rendered count back (the playback clock; see
// platform/web/web_host.h), and keeps the recording.
//
// The link runs where the module runs: on the page's main thread (the speaker page), or in
// a dedicated worker (the program pages, program_worker.js), which then talks to the
// worklet through a port of its own, so that neither the ticks nor the reports wait for
// the page's drawing and events. The AudioContext is the page's either way: only a page
// has one, and only in a user's gesture (startSound).
//
// Two ways to talk to the worklet. Where the page is cross-origin isolated (./run web sends
// the headers) the two sides share rings in a SharedArrayBuffer: the audio thread then only
// loads and stores numbers there (no message, no allocation, no lock: it notifies no one,
// the link looks every poll milliseconds). Elsewhere (any other static server) they post
// messages, a report every sound_report_samples() samples, and the program's clock runs at
// most lead_samples() ahead of what the worklet has rendered (sound_link.h).
//
// On the rings' way a program page's module is the one built on shared memory
// (NAME_shared.js), and the worklet runs it too, on the same memory: the "live" sound.
// The worklet's renderer then runs the tone queue's ticks itself, as the SDL device does,
// and the program's clock follows the ticks it has run (platform/web/web_host.h): a worker
// kept from running for a while no longer starves the sound. The speaker page (its module
// on the page's thread, on memory of its own) sends its ticks over the rings instead.
'use strict';

self.webHost = (() => {
  // A worker is told its page's query (program_worker.js sets pageSearch before it loads
  // this file), so both read the same choices: its own URL may have lost it (a service
  // worker's cached answer).
  const params = new URLSearchParams(self.pageSearch ?? self.location.search);

  // Opened as a file, the browser refuses the module and the worklet: say so, once.
  const servedLine = 'These pages must be served by a web server, not opened as files: run ' +
    '"./run web" in the source tree, or "python3 -m http.server" in this folder, and open the ' +
    'address it prints.';
  function refuseFile(status) {
    if (location.protocol !== 'file:') return false;
    status.textContent = servedLine;
    document.body.dataset.state = 'unserved';
    return true;
  }

  // Whether the event being handled is a user's gesture, the only time a page may make or
  // resume an AudioContext: outside one the context stays suspended and the browser warns
  // "The AudioContext was not allowed to start". A key the browser does not count (or an
  // event a script made up) is no gesture. Browsers without navigator.userActivation are
  // taken at the page's word.
  function inGesture() {
    const activation = navigator.userActivation;
    return !activation || activation.isActive;
  }

  // The layout of the shared rings (Int32 slots of the control block).
  const slot = {
    progress: 0,     // bumped by the worklet at each report and at the end
    seq: 1,          // the rendered count's sequence: odd while the worklet writes it
    renderedLow: 2,
    renderedHigh: 3,
    playedLow: 4,    // rendered and handed to the output
    playedHigh: 5,
    ticksWritten: 6, // ticks the page has put in the tick ring (ticks 1..n of this run)
    ticksRead: 7,    // ticks the worklet has taken
    samplesWritten: 8, // samples the worklet has put in the sample ring (the recording)
    samplesRead: 9,
    finished: 10,    // 1 once everything up to the end is rendered
    latency: 11,     // the renderer's latency, set with finished
    overrun: 12,     // 1 if the recording ring ever overflowed (it cannot: see below)
    underruns: 13,   // times the sound had to wait for ticks not yet sent, the end apart
    runSamples: 14,  // the run's sound's samples (the recording's end), set with finished
  };
  const controlSlots = 16;
  const tickRing = 8192;    // far more than the lead's ticks at any rate
  // The worklet renders only ticks the page has sent, and the page sends at most the lead
  // beyond what it has read back, so unread samples stay far below this.
  const sampleRing = 1 << 16;
  // How often the link looks at the rings, in milliseconds: well inside the 10 ms between
  // two of the output's buffers, in which the ticks for the next one must come.
  const poll = 1;

  function sharedRings() {
    const buffer = new SharedArrayBuffer(4 * (controlSlots + tickRing + sampleRing));
    return {
      buffer,
      control: new Int32Array(buffer, 0, controlSlots),
      ticks: new Uint32Array(buffer, 4 * controlSlots, tickRing),
      samples: new Float32Array(buffer, 4 * (controlSlots + tickRing), sampleRing),
    };
  }

  // A 64-bit count the worklet writes as two words under a sequence number.
  function readCount(control, low, high) {
    for (;;) {
      const before = Atomics.load(control, slot.seq);
      const value = (Atomics.load(control, high) >>> 0) * 4294967296 + (Atomics.load(control, low) >>> 0);
      if ((before & 1) === 0 && Atomics.load(control, slot.seq) === before) return value;
    }
  }

  // What the speaker sounds like (speaker --speaker): a choice on every page, kept in the
  // browser for the next visit. The order is the sound module's (0 ideal, 1 cone, 2 piezo).
  // ?speaker=NAME (tests) chooses one for this visit only.
  const speakerModels = ['ideal', 'cone', 'piezo'];
  const speakerTitles = {
    ideal: 'ideal (the square wave as it is)',
    cone: 'cone (the small speaker of a PC case)',
    piezo: 'piezo (a buzzer)',
  };
  const speakerKept = 'speaker-music.speaker';

  function keptSpeaker() {
    try {
      return localStorage.getItem(speakerKept);
    } catch {
      return null;  // storage refused (a privacy setting): the choice lasts this visit
    }
  }

  function speakerModel() {
    const asked = params.get('speaker');
    if (speakerModels.includes(asked)) return asked;
    const kept = keptSpeaker();
    return speakerModels.includes(kept) ? kept : 'ideal';
  }

  // Adds the choice to `container` for `link`; a change is kept and sounds from the next
  // run on (a run's sound keeps the speaker it started with).
  function speakerChoice(container, link, onChange) {
    const label = document.createElement('label');
    label.className = 'speaker-choice';
    label.title = 'Kept for your next visit; a change is heard from the next run on.';
    label.append('Speaker: ');
    const select = document.createElement('select');
    select.id = 'speaker';
    for (const name of speakerModels) {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = speakerTitles[name];
      select.append(option);
    }
    select.value = link.speaker;
    select.addEventListener('change', () => {
      link.speaker = select.value;
      try {
        localStorage.setItem(speakerKept, select.value);
      } catch {
        // not kept: see keptSpeaker
      }
      onChange?.(select.value);
    });
    // Its keys are its own, not the program's.
    for (const type of ['keydown', 'keyup']) select.addEventListener(type, (event) => event.stopPropagation());
    label.append(select);
    container.append(label);
    return select;
  }

  // The sound module's bytes, for the worklet.
  function loadSound() {
    return fetch('sound.wasm').then((response) => {
      if (!response.ok) throw new Error(`sound.wasm: ${response.status}`);
      return response.arrayBuffer();
    });
  }

  // A page's module (emscripten's factory `create`). A module on shared memory is kept
  // compiled, with the names its exports have in the binary (the glue's `source` maps
  // them), for the worklet's own instance of it.
  function loadModule(create, source) {
    const print = (text) => console.log(text);
    let compiled = null;
    const options = { print, printErr: print };
    let failed = null;
    const failure = new Promise((resolve, reject) => { failed = reject; });
    if (source) {
      options.instantiateWasm = (imports, receive) => {
        fetch(source.wasm, { credentials: 'same-origin' }).then((response) => {
          if (!response.ok) throw new Error(`${source.wasm}: ${response.status}`);
          return response.arrayBuffer();
        }).then((bytes) => WebAssembly.instantiate(bytes, imports)).then(({ instance, module }) => {
          compiled = module;
          receive(instance, module);
        }).catch(failed);
        return {};
      };
    }
    return Promise.race([create(options), failure]).then((instance) => {
      if (!source) return instance;
      return fetch(source.glue).then((response) => response.text()).then((glue) => {
        const names = {};
        for (const [, name, binary] of glue.matchAll(/Module\["_?(\w+)"\]=Module\["asm"\]\["([\w$]+)"\]/g)) {
          names[name] = binary;
        }
        instance.webShared = { module: compiled, memory: instance.wasmMemory, names };
        return instance;
      });
    });
  }

  // Loads a page's module and the sound module's bytes.
  function load(create) {
    return Promise.all([loadModule(create), loadSound()]);
  }

  // Whether the rings can be shared here: a cross-origin isolated page (or its worker),
  // unless ?transport=messages asks for the messages (benchmarks).
  const canShare = self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function' &&
                   params.get('transport') !== 'messages';

  // Starts the sound: the AudioContext and the worklet, fed by `sound` (the sound module's
  // bytes), for a first run described by `first` ({ generation, rings, speaker }; a link
  // in a worker tells its run later through its port). Call it from a user's gesture (a
  // click, a key, a touch's pointerup: only those let a page start sound); outside one it
  // makes nothing and returns null. Else { context, output, ready }: `output` is what the
  // output takes at once, in samples, and `ready` a promise of the worklet's node.
  function startSound(sound, { record, first, transport }) {
    if (!inGesture()) return null;
    // Test-only: a context at another rate than the device's (?rate=48000).
    const rate = Number(params.get('rate'));
    const context = rate > 0 ? new AudioContext({ sampleRate: rate }) : new AudioContext();
    // What the output takes at once; a browser that does not say is given 1,024 samples.
    const output = context.baseLatency > 0 ? Math.ceil(context.baseLatency * context.sampleRate) : 1024;
    const ready = context.audioWorklet.addModule('worklet.js').then(() => {
      const node = new AudioWorkletNode(context, 'speaker-sound', {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [1],
        processorOptions: {
          wasm: sound, generation: first.generation, record, volume: 0.25, speaker: first.speaker,
          rings: first.rings, layout: { slot, controlSlots, tickRing, sampleRing }, transport,
        },
      });
      node.connect(context.destination);
      return node;
    });
    return { context, output, ready };
  }

  // A context the browser left suspended (a gesture it did not count) is tried again.
  function resumeSound(context) {
    if (context.state === 'suspended' && inGesture()) context.resume();
  }

  // The link between one page's module and its worklet, over any number of runs.
  //   record: keep every sample rendered (page.recorded once a run's sound has ended)
  //   onStarted(host), onEnded(host, status, endPeriod, message): the module's host
  //   onRecorded(samples): a run's recording, from period 0 to its end
  //   leadBuffers: how many of the output's buffers the program's clock may run ahead of
  //     the sound (1: a key is heard soonest; more: the thread that runs the module may
  //     be busier)
  // On the main thread the link starts the sound itself (startAudio); in a worker the
  // page starts it and hands the link a port to the worklet (attach).
  class Link {
    constructor(module, soundBytes, options) {
      this.module = module;
      this.soundBytes = soundBytes;
      this.options = options;
      this.host = 0;
      this.wake = null;
      this.blocked = false;
      this.audio = null;      // { port, rate, ready } once the sound has been started
      this.generation = 0;    // counts runs, so that a late word of an earlier run is ignored
      this.rings = null;      // this run's shared rings, when shared
      this.chunks = [];
      this.speaker = speakerModel();  // the model of the next run's sound
      this.runModel = 0;      // the number of this run's model (the sound module's order)
      this.rendered = 0;      // samples the worklet last said it had rendered
      this.played = 0;        // of them, handed to the output
      this.shared = canShare;
      this.transport = this.shared ? 0 : 1;  // the module's numbers for the two ways
      // The worklet runs this module's tone queue (a program page on the rings' way).
      this.live = this.shared && module.webShared !== undefined;
      this.liveSound = 0;     // this run's sound in the module's memory
      this.soundTicks = false; // this run's sound runs the ticks (not a key script's run)
      this.retired = [];      // earlier runs' live sounds, freed once the worklet has left them
      this.thread = 0;        // the worklet's stack and thread-local storage in the module's memory
      this.programSent = false;
      this.lead = 0;          // samples the clock may run ahead, once the output is known
      this.underruns = 0;     // of this run (the worklet's count)
      this.constants = { timerHz: module._web_timer_hz() };
      module.webBlock = () => {
        this.blocked = true;
        return new Promise((resolve) => {
          this.wake = () => { this.blocked = false; resolve(); };
        });
      };
      module.webSendTicks = (firstTick, states) => this.sendTicks(firstTick, states);
      module.webHostStarted = (host) => {
        this.host = host;
        this.tellHost();
        options.onStarted?.(host);
      };
      module.webHostEnded = (host, status, endPeriod, message) => {
        this.host = 0;
        this.post({ generation: this.generation, end: endPeriod });
        options.onEnded?.(host, status, endPeriod, message);
      };
    }

    // The host is told the sound's rate and lead, and what has been rendered so far. The
    // worklet's first reports of a run can come before the run's host exists: the rings
    // are read at once when they already hold news, and a thread kept from running for a
    // while (a loaded machine) finds the worklet has reported its first samples and
    // starved for ticks, so it says nothing more. Untold, the host's clock would stand at 0
    // and the run would never sound or end.
    tellHost() {
      if (!this.host || !this.audio) return;
      this.module._web_audio_started(this.host, this.audio.rate, this.lead);
      if (this.soundTicks) this.module._web_sound_clock(this.host, this.module._sound_clock(this.liveSound));
      if (this.rendered < 0) return;
      this.module._web_rendered(this.host, this.rendered);
      this.wakeProgram();
    }

    wakeProgram() {
      const resume = this.wake;
      this.wake = null;
      if (resume) resume();
    }

    post(message, transfer) {
      if (this.audio && this.audio.port) this.audio.port.postMessage(message, transfer || []);
    }

    // Called before each run's entry: a fresh clock on the worklet's side. A key script's
    // run (`scripted`) keeps the ticks on the program's side, so that it sounds as the
    // headless export: the program runs ahead of the sound by the lead, as the headless
    // host's clock waits for the program.
    beginRun(scripted = false) {
      this.soundTicks = this.live && !scripted;
      if (this.output !== undefined) this.lead = this.leadOf(this.output);
      this.generation++;
      this.chunks = [];
      this.rendered = -1;  // none told yet: the first look tells the host, 0 included
      this.played = 0;
      this.underruns = 0;
      this.rings = this.shared ? sharedRings() : null;
      this.runModel = speakerModels.indexOf(this.speaker);
      this.reset();
      if (this.rings) this.listen(this.rings, 0);
    }

    // Tells the worklet this run's start; the live way makes the run's sound first (the
    // worklet renders it from the next quantum on; it runs the ticks, or replays them on a
    // key script's run) and, once, hands over the module.
    reset() {
      if (!this.audio) return;
      const message = { reset: this.generation, rings: this.rings && this.rings.buffer, speaker: this.runModel };
      if (this.live) {
        const m = this.module;
        if (this.liveSound) this.retired.push(this.liveSound);
        const make = this.soundTicks ? m._sound_create_live : m._sound_create;
        this.liveSound = make(this.audio.rate, 0.25, this.runModel);
        message.live = { sound: this.liveSound, ticks: this.soundTicks };
        if (!this.programSent) {
          this.programSent = true;
          this.thread = m._sound_thread_block();
          message.live.program = { ...m.webShared, thread: this.thread, stack: m._sound_thread_stack_size() };
        }
      }
      this.post(message);
    }

    sendTicks(firstTick, states) {
      const rings = this.rings;
      if (!rings) {
        this.post({ generation: this.generation, firstTick, states }, [states.buffer]);
        return;
      }
      const written = Atomics.load(rings.control, slot.ticksWritten);
      if (firstTick !== written + 1) throw new Error(`tick ${firstTick} after ${written}`);
      if (written + states.length - Atomics.load(rings.control, slot.ticksRead) > tickRing)
        throw new Error('the tick ring is full');
      for (let i = 0; i < states.length; i++) rings.ticks[(written + i) % tickRing] = states[i];
      Atomics.store(rings.control, slot.ticksWritten, written + states.length);
    }

    // The shared rings' news, looked at every `poll` ms (the worklet notifies no one: a
    // notification takes a lock on its side) and at once when there was news already.
    listen(rings, seen) {
      const waited = Atomics.waitAsync(rings.control, slot.progress, seen, poll);
      const next = () => {
        if (rings !== this.rings) return;
        const now = Atomics.load(rings.control, slot.progress);
        if (!this.takeShared(rings)) this.listen(rings, now);
      };
      if (waited.async) waited.value.then(next);
      else next();
    }

    takeShared(rings) {
      const c = rings.control;
      // The worklet has begun this run's sound: it no longer renders an earlier one.
      if (this.retired.length && Atomics.load(c, slot.progress) > 0) {
        for (const sound of this.retired) this.module._sound_destroy(sound);
        this.retired = [];
      }
      // Looked at first: once it is set, every sample is in the ring.
      const finished = Atomics.load(c, slot.finished) === 1;
      const read = Atomics.load(c, slot.samplesRead);
      const written = Atomics.load(c, slot.samplesWritten);
      if (this.options.record && written !== read) {
        const part = new Float32Array(written - read);
        for (let i = 0; i < part.length; i++) part[i] = rings.samples[(read + i) % sampleRing];
        this.chunks.push(part);
        Atomics.store(c, slot.samplesRead, written);
      }
      this.played = readCount(c, slot.playedLow, slot.playedHigh);
      this.underruns = Atomics.load(c, slot.underruns);
      const rendered = readCount(c, slot.renderedLow, slot.renderedHigh);
      // Nothing new: the program sleeps on.
      if (rendered !== this.rendered || finished) this.took(rendered);
      if (finished) {
        if (Atomics.load(c, slot.overrun) === 1) console.error('the recording lost samples');
        this.finished(Atomics.load(c, slot.latency), Atomics.load(c, slot.runSamples));
      }
      return finished;
    }

    onMessage(m) {
      if (m.generation !== this.generation) return;
      if (m.samples) this.chunks.push(m.samples);
      if (m.played !== undefined) this.played = m.played;
      if (m.underruns !== undefined) this.underruns = m.underruns;
      if (m.rendered !== undefined) this.took(m.rendered);
      if (m.finished) this.finished(m.latency, m.runSamples);
    }

    took(rendered) {
      this.rendered = rendered;
      if (this.host) {
        this.module._web_rendered(this.host, rendered);
        this.wakeProgram();
      }
    }

    // The sound from period 0 to the end: the renderer's first `latency` samples come
    // before its sound of period 0, as in the headless export, and it ends where the
    // export's does (`runSamples`: the live sound may have rendered a little further).
    finished(latency, runSamples) {
      if (!this.options.record) return;
      const length = this.chunks.reduce((sum, part) => sum + part.length, 0);
      const all = new Float32Array(length);
      let at = 0;
      for (const part of this.chunks) {
        all.set(part, at);
        at += part.length;
      }
      this.chunks = [];
      this.options.onRecorded?.(all.slice(latency, runSamples));
    }

    // Starts the sound (see startSound: from a user's gesture only). The clock stands at 0
    // until then. Returns a promise of the worklet running, or null outside a gesture:
    // nothing is made then.
    startAudio() {
      if (this.audio) return this.audio.ready;
      const first = { generation: this.generation, rings: this.rings && this.rings.buffer,
                      speaker: speakerModels.indexOf(this.speaker) };
      const sound = startSound(this.soundBytes, { record: this.options.record, first, transport: this.transport });
      if (!sound) return null;
      this.audio = { context: sound.context, port: null, rate: sound.context.sampleRate, ready: null };
      this.lead = this.module._web_lead_samples(this.transport, sound.output, this.options.leadBuffers || 1);
      this.tellHost();
      this.audio.ready = sound.ready.then((node) => {
        node.port.onmessage = (event) => this.onMessage(event.data);
        this.audio.port = node.port;
      });
      return this.audio.ready;
    }

    // The worker's way: the page has started the sound at `rate` Hz, its output taking
    // `output` samples at once, and hands over `port`, the worklet's line to this link.
    // The worklet began with no run: it is told this one's from its start.
    attach(port, rate, output) {
      this.audio = { context: null, port, rate, ready: Promise.resolve() };
      // The live sound runs the ticks itself: the clock never runs ahead of it.
      this.output = output;
      this.lead = this.leadOf(output);
      port.onmessage = (event) => this.onMessage(event.data);
      this.reset();
      this.tellHost();
    }

    // The samples the clock may run ahead of the sound: none where the sound runs the ticks.
    leadOf(output) {
      return this.soundTicks ? 0 : this.module._web_lead_samples(this.transport, output, this.options.leadBuffers || 1);
    }

    resume() {
      if (this.audio && this.audio.context) resumeSound(this.audio.context);
    }

    running() {
      return this.audio !== null && this.audio.context !== null && this.audio.context.state === 'running';
    }

    stop() {
      if (!this.host) return;
      this.module._web_stop(this.host);
      this.wakeProgram();
    }

    now() {
      return this.host ? this.module._web_now(this.host) : null;
    }

    // Samples handed to the output so far: read now from the shared rings, else as of the
    // last report.
    playedNow() {
      if (!this.rings) return this.played;
      return readCount(this.rings.control, slot.playedLow, slot.playedHigh);
    }

    // The sample at which a note queued now can first sound: at the clock's time, or where
    // the sound runs the ticks at the first tick it has not run yet.
    noteSample() {
      if (this.soundTicks) return this.module._sound_next_tick_sample(this.liveSound);
      return this.now() * this.audio.rate / this.constants.timerHz;
    }
  }

  return {
    refuseFile, load, loadModule, loadSound, startSound, resumeSound, canShare, speakerModels, speakerModel,
    Link, slot, tickRing, sampleRing, params, speakerChoice,
  };
})();
