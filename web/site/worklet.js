// The sound: the renderer in its own WebAssembly instance, fed with the speaker states of
// the ticks the program's side has run, at the AudioContext's rate. It renders only the
// samples whose ticks it has been told and reports how far it has got; that count is the
// playback clock. process() allocates nothing: the views on the module's memory are made
// once (its memory never grows).
'use strict';

const quantumReport = 1024;  // samples between reports of the rendered count (see web_host.h)

class SpeakerSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    const exits = { proc_exit: () => { throw new Error('sound module exited'); } };
    this.wasm = new WebAssembly.Instance(new WebAssembly.Module(o.wasm), { wasi_snapshot_preview1: exits }).exports;
    this.wasm._initialize();
    this.volume = o.volume;
    this.generation = o.generation;
    this.recordWanted = o.record;
    this.port.onmessage = (event) => this.message(event.data);
    this.start();
  }

  start() {
    const w = this.wasm;
    if (this.sound) w.sound_destroy(this.sound);
    this.sound = w.sound_create(sampleRate, this.volume);
    const memory = w.memory.buffer;
    this.output = new Float32Array(memory, w.sound_output(this.sound), 4096);
    // Rendered a few quanta at a time, so the module is called once for several of them.
    this.ahead = 512;
    this.start_ = 0;   // the first sample of output not yet played
    this.end_ = 0;     // one past the last rendered
    this.staging = new Uint32Array(memory, w.sound_staging(this.sound), w.sound_staging_size());
    this.reported = -quantumReport;
    this.finishedReported = false;
    this.lastSample = 0;
    // The recording (a download, a test): the samples since the last report go with it.
    this.pending = this.recordWanted ? new Float32Array(8192) : null;
    this.pendingLength = 0;
    this.report();
  }

  report(finished) {
    const position = this.wasm.sound_position(this.sound);
    this.reported = position;
    const message = { generation: this.generation, rendered: position };
    if (this.pending) {
      message.samples = this.pending.slice(0, this.pendingLength);
      this.pendingLength = 0;
    }
    if (finished) {
      message.finished = true;
      message.latency = this.wasm.sound_latency(this.sound);
    }
    this.port.postMessage(message);
  }

  message(m) {
    const w = this.wasm;
    if (m.reset !== undefined) {
      this.generation = m.reset;
      this.start();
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
    if (m.end !== undefined) w.sound_end(this.sound, m.end);
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    const w = this.wasm;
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
    if (this.pending) {
      for (let i = 0; i < n; i++) this.pending[this.pendingLength + i] = this.output[this.start_ + i];
      this.pendingLength += n;
    }
    if (n > 0) this.lastSample = this.output[this.start_ + n - 1];
    this.start_ += n;
    const position = w.sound_position(this.sound);
    if (ended && !this.finishedReported) {
      this.finishedReported = true;
      this.report(true);
    } else if (position - this.reported >= quantumReport) {
      this.report(false);
    }
    return true;
  }
}

registerProcessor('speaker-sound', SpeakerSound);
