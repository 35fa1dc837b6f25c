// The sound: the renderer in its own WebAssembly instance, fed with the speaker states of
// the ticks the program's side has run, at the AudioContext's rate. It renders only the
// samples whose ticks it has been told and reports how far it has got; that count is the
// playback clock. It renders one quantum at a time, just before it is played, so what it
// has rendered is what is being heard. process() allocates nothing and takes no lock on the
// shared rings' way: the views on the module's memory and on the rings are made once per
// run (the module's memory never grows), and it only loads and stores numbers there (no
// Atomics.notify: the program's side polls). On the messages' way, each report is a message
// (web_host.js says which way and why), to the page or, where the program runs in a
// worker, through the port the page hands over ({ link }) straight to that worker.
//
// A program page on the shared rings' way hands over its module (built on shared memory)
// with its first run's reset, and the worklet makes an instance of its own of it, on the
// same memory: the "live" sound. The renderer is then the program's (worklet_sound.cpp in
// the program's module), and it runs the tone queue's ticks itself, as the SDL device's
// callback does natively; no tick states come (but on a key script's run, which is
// replayed from the rings so that it sounds as the headless export). The instance's stack
// and thread-local storage are moved into a block the program's side allocated, before its
// first call (platform/web/sound_thread.cpp); the program's constructors are not run again
// (the memory holds what they made). Calls the sound should never make (the program's
// imports) throw.
'use strict';

// The live sound's calls, by their names in the program's module.
const liveCalls = ['sound_render', 'sound_output', 'sound_position', 'sound_latency', 'sound_run_samples', 'sound_finished',
                   'sound_end', 'sound_report_samples', 'sound_staging', 'sound_staging_size', 'sound_add_ticks',
                   'stackRestore', 'emscripten_stack_set_limits', 'sound_thread_enter'];

// An instance of the program's module on its memory, for the sound's thread.
function programInstance({ module, memory, names, thread, stack }) {
  const imports = {};
  for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
    imports[from] = imports[from] || {};
    imports[from][name] = kind === 'memory' ? memory : () => { throw new Error(`the sound called the program's ${name}`); };
  }
  const exports = new WebAssembly.Instance(module, imports).exports;
  const calls = { memory };
  for (const name of liveCalls) {
    calls[name] = exports[names[name]];
    if (typeof calls[name] !== 'function') throw new Error(`the program's module has no ${name}`);
  }
  // Its own stack first (the instance starts on the program thread's), then its own
  // thread-local storage.
  calls.stackRestore(thread + stack);
  calls.emscripten_stack_set_limits(thread + stack, thread);
  calls.sound_thread_enter(thread);
  return calls;
}

class SpeakerSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    const exits = { proc_exit: () => { throw new Error('sound module exited'); } };
    this.replayed = new WebAssembly.Instance(new WebAssembly.Module(o.wasm), { wasi_snapshot_preview1: exits }).exports;
    this.replayed._initialize();
    this.wasm = this.replayed;
    this.program = null;   // the live sound's calls, once a program has handed its module over
    this.live = false;     // this run's sound is in the program's module
    this.ticking = false;  // ... and runs the program's ticks
    this.transport = o.transport;
    this.reportEvery = this.wasm.sound_report_samples(o.transport);
    this.volume = o.volume;
    this.layout = o.layout;
    this.recordWanted = o.record;
    this.line = this.port;  // where the program's side listens
    this.port.onmessage = (event) => this.message(event.data);
    this.start(o.generation, o.rings, o.speaker, null);
  }

  // `speaker`: the speaker model's number (0 ideal, 1 cone, 2 piezo).
  // `live`: { sound, ticks, program? } on the live way: the run's sound, made (and freed)
  // by the program's side; `ticks`: it runs the ticks.
  start(generation, rings, speaker, live) {
    if (this.sound && !this.live) this.replayed.sound_destroy(this.sound);
    this.sound = 0;
    if (live && live.program && !this.program) this.program = programInstance(live.program);
    this.live = Boolean(live);
    this.ticking = this.live && live.ticks;
    this.wasm = this.live ? this.program : this.replayed;
    const w = this.wasm;
    this.generation = generation;
    this.sound = this.live ? live.sound : w.sound_create(sampleRate, this.volume, speaker | 0);
    this.reportEvery = w.sound_report_samples(this.transport);
    const memory = w.memory.buffer;
    this.output = new Float32Array(memory, w.sound_output(this.sound), 4096);
    // One quantum at a time: every sample rendered ahead of the output would be a sample
    // more between a key and its sound.
    this.ahead = 128;
    this.start_ = 0;   // the first sample of output not yet played
    this.end_ = 0;     // one past the last rendered
    this.staging = this.ticking ? null : new Uint32Array(memory, w.sound_staging(this.sound), w.sound_staging_size());
    this.reported = -this.reportEvery;
    this.finishedReported = false;
    this.lastSample = 0;
    this.played = 0;
    this.endTold = false;   // the page has said where the run ends
    this.starved = false;   // the last quantum lacked ticks not yet sent
    this.flowing = false;   // a whole quantum has been rendered: the program's ticks come
    this.underruns = 0;
    this.control = null;
    if (rings) {
      const l = this.layout;
      this.control = new Int32Array(rings, 0, l.controlSlots);
      this.ticks = new Uint32Array(rings, 4 * l.controlSlots, l.tickRing);
      this.samples = new Float32Array(rings, 4 * (l.controlSlots + l.tickRing), l.sampleRing);
      this.pending = null;
    } else {
      // The recording (a download, a test): the samples since the last report go with it.
      this.pending = this.recordWanted ? new Float32Array(8192) : null;
      this.pendingLength = 0;
    }
    this.report(false);
  }

  // Tells the program's side how far the sound has got.
  report(finished) {
    const position = this.wasm.sound_position(this.sound);
    this.reported = position;
    if (this.control) {
      const c = this.control;
      const s = this.layout.slot;
      Atomics.add(c, s.seq, 1);
      Atomics.store(c, s.renderedLow, position % 4294967296);
      Atomics.store(c, s.renderedHigh, Math.floor(position / 4294967296));
      Atomics.store(c, s.playedLow, this.played % 4294967296);
      Atomics.store(c, s.playedHigh, Math.floor(this.played / 4294967296));
      Atomics.add(c, s.seq, 1);
      if (finished) {
        Atomics.store(c, s.latency, this.wasm.sound_latency(this.sound));
        Atomics.store(c, s.runSamples, this.wasm.sound_run_samples(this.sound));
        Atomics.store(c, s.finished, 1);
      }
      Atomics.store(c, s.underruns, this.underruns);
      Atomics.add(c, s.progress, 1);
      return;
    }
    const message = { generation: this.generation, rendered: position, played: this.played,
                      underruns: this.underruns };
    if (this.pending) {
      message.samples = this.pending.slice(0, this.pendingLength);
      this.pendingLength = 0;
    }
    if (finished) {
      message.finished = true;
      message.latency = this.wasm.sound_latency(this.sound);
      message.runSamples = this.wasm.sound_run_samples(this.sound);
    }
    this.line.postMessage(message);
  }

  // The states the page has put in the shared tick ring since the last look.
  takeTicks() {
    const c = this.control;
    const s = this.layout.slot;
    const ring = this.layout.tickRing;
    let read = Atomics.load(c, s.ticksRead);
    const written = Atomics.load(c, s.ticksWritten);
    while (read < written) {
      const count = Math.min(written - read, this.staging.length);
      for (let i = 0; i < count; i++) this.staging[i] = this.ticks[(read + i) % ring];
      this.wasm.sound_add_ticks(this.sound, read + 1, count);
      read += count;
    }
    Atomics.store(c, s.ticksRead, read);
  }

  message(m) {
    const w = this.wasm;
    if (m.link) {
      this.line = m.link;
      this.line.onmessage = (event) => this.message(event.data);
      return;
    }
    if (m.reset !== undefined) {
      this.start(m.reset, m.rings, m.speaker, m.live);
      return;
    }
    if (m.generation !== this.generation) return;
    if (m.states) {
      for (let done = 0; done < m.states.length; done += this.staging.length) {
        const part = m.states.subarray(done, done + this.staging.length);
        this.staging.set(part);
        w.sound_add_ticks(this.sound, m.firstTick + done, part.length);
      }
    }
    if (m.end !== undefined) {
      // The last ticks were put in the ring before the end was posted.
      if (this.control && !this.ticking) this.takeTicks();
      w.sound_end(this.sound, m.end);
      this.endTold = true;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    const w = this.wasm;
    if (this.control && !this.ticking) this.takeTicks();
    if (this.end_ - this.start_ < out.length) {
      // Keep what is left, then render behind it.
      const left = this.end_ - this.start_;
      this.output.copyWithin(0, this.start_, this.end_);
      this.start_ = 0;
      this.end_ = left + w.sound_render(this.sound, this.ahead, left);
    }
    const n = Math.min(out.length, this.end_ - this.start_);
    for (let i = 0; i < n; i++) out[i] = this.output[this.start_ + i];
    // Ticks not yet told: the clock waits, and the wave holds its level meanwhile.
    const ended = w.sound_finished(this.sound) === 1 && this.start_ === this.end_;
    const hold = ended ? 0 : this.lastSample;
    for (let i = n; i < out.length; i++) out[i] = hold;
    // A gap in the sound: it had begun to flow, the ticks it needed had not come, and it
    // went on once they did (not the wait for the first ticks, nor for the end's word
    // after the program's last tick).
    if (n > 0 && this.starved && !this.endTold) this.underruns++;
    if (n > 0 || this.endTold) this.starved = false;
    if (n === out.length) this.flowing = true;
    else if (this.flowing && !ended && !this.endTold) this.starved = true;
    if (n > 0) this.record(n);
    if (n > 0) this.lastSample = this.output[this.start_ + n - 1];
    this.start_ += n;
    this.played += n;
    const position = w.sound_position(this.sound);
    if (ended && !this.finishedReported) {
      this.finishedReported = true;
      this.report(true);
    } else if (position - this.reported >= this.reportEvery || (n < out.length && position !== this.reported)) {
      this.report(false);
    } else if (this.control) {
      // What has been played, kept current for the page between two reports.
      const c = this.control;
      const s = this.layout.slot;
      Atomics.add(c, s.seq, 1);
      Atomics.store(c, s.playedLow, this.played % 4294967296);
      Atomics.store(c, s.playedHigh, Math.floor(this.played / 4294967296));
      Atomics.add(c, s.seq, 1);
    }
    return true;
  }

  record(n) {
    if (this.control) {
      if (!this.recordWanted) return;
      const c = this.control;
      const s = this.layout.slot;
      const ring = this.layout.sampleRing;
      const written = Atomics.load(c, s.samplesWritten);
      if (written + n - Atomics.load(c, s.samplesRead) > ring) {
        Atomics.store(c, s.overrun, 1);
        return;
      }
      for (let i = 0; i < n; i++) this.samples[(written + i) % ring] = this.output[this.start_ + i];
      Atomics.store(c, s.samplesWritten, written + n);
      return;
    }
    if (!this.pending) return;
    for (let i = 0; i < n; i++) this.pending[this.pendingLength + i] = this.output[this.start_ + i];
    this.pendingLength += n;
  }
}

registerProcessor('speaker-sound', SpeakerSound);
