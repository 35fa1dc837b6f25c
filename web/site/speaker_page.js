// The speaker page: plays the text box's MusicStrings with the speaker command's own core
// (its WebAssembly module), the sound rendered by the same worklet as the programs' pages,
// and offers what it rendered as a WAV file, 24-bit mono as the command's export writes it.
'use strict';

(() => {
  const text = document.getElementById('text');
  const play = document.getElementById('play');
  const stop = document.getElementById('stop');
  const download = document.getElementById('download');
  const status = document.getElementById('status');
  const error = document.getElementById('error');

  // What the tests read.
  const page = { state: 'loading', plays: 0, exitStatus: null, message: '', rate: 0,
                 recorded: null, wav: null };
  window.speakerPage = page;
  const setState = (state, line) => {
    page.state = state;
    document.body.dataset.state = state;
    if (line !== undefined) status.textContent = line;
  };

  let module = null;
  let host = 0;
  let wake = null;
  let audio = null;
  let generation = 0;
  let soundBytes = null;
  let chunks = [];

  const wakeProgram = () => {
    const resume = wake;
    wake = null;
    if (resume) resume();
  };
  const post = (message, transfer) => {
    if (audio && audio.node) audio.node.port.postMessage(message, transfer || []);
  };

  // 24-bit mono PCM, each sample as libsndfile converts a float: scaled to 32 bits with
  // round-to-nearest-even, clipped, the top 24 bits kept.
  function wavFile(samples, rate) {
    const data = samples.length * 3;
    const bytes = new DataView(new ArrayBuffer(44 + data));
    const ascii = (at, s) => { for (let i = 0; i < s.length; i++) bytes.setUint8(at + i, s.charCodeAt(i)); };
    ascii(0, 'RIFF'); bytes.setUint32(4, 36 + data, true); ascii(8, 'WAVE');
    ascii(12, 'fmt '); bytes.setUint32(16, 16, true); bytes.setUint16(20, 1, true);
    bytes.setUint16(22, 1, true); bytes.setUint32(24, rate, true); bytes.setUint32(28, rate * 3, true);
    bytes.setUint16(32, 3, true); bytes.setUint16(34, 24, true);
    ascii(36, 'data'); bytes.setUint32(40, data, true);
    for (let i = 0; i < samples.length; i++) {
      const scaled = samples[i] * 2147483648;
      let value;
      if (scaled >= 2147483647) value = 8388607;
      else if (scaled <= -2147483648) value = -8388608;
      else {
        let rounded = Math.round(scaled);
        if (Math.abs(scaled % 1) === 0.5 && rounded % 2 !== 0) rounded -= 1;
        value = Math.floor(rounded / 256);
      }
      const at = 44 + 3 * i;
      bytes.setUint8(at, value & 255);
      bytes.setUint8(at + 1, (value >> 8) & 255);
      bytes.setUint8(at + 2, (value >> 16) & 255);
    }
    return new Uint8Array(bytes.buffer);
  }

  function finishRecording(latency) {
    const length = chunks.reduce((sum, part) => sum + part.length, 0);
    const all = new Float32Array(length);
    let at = 0;
    for (const part of chunks) { all.set(part, at); at += part.length; }
    page.recorded = all.slice(latency);
    page.wav = wavFile(page.recorded, page.rate);
    if (download.href) URL.revokeObjectURL(download.href);
    download.href = URL.createObjectURL(new Blob([page.wav], { type: 'audio/wav' }));
    download.hidden = false;
    setState('rendered');
  }

  function onWorkletMessage(event) {
    const m = event.data;
    if (m.generation !== generation) return;
    if (m.rendered !== undefined && host) {
      module._web_rendered(host, m.rendered);
      wakeProgram();
    }
    if (m.samples) chunks.push(m.samples);
    if (m.finished) finishRecording(m.latency);
  }

  function startAudio() {
    const context = new AudioContext();
    audio = { context, node: null };
    page.rate = context.sampleRate;
    return context.audioWorklet.addModule('worklet.js').then(() => {
      const node = new AudioWorkletNode(context, 'speaker-sound', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
        processorOptions: { wasm: soundBytes, generation, record: true, volume: 0.25 },
      });
      node.port.onmessage = onWorkletMessage;
      node.connect(context.destination);
      audio.node = node;
    });
  }

  async function onPlay() {
    if (host) return;
    play.disabled = true;
    if (!audio) await startAudio();
    generation++;
    post({ reset: generation });
    chunks = [];
    page.recorded = null;
    page.wav = null;
    download.hidden = true;
    error.hidden = true;
    error.textContent = '';
    module.ccall('web_speaker_play', 'number', ['string'], [text.value], { async: true });
  }

  play.addEventListener('click', onPlay);
  stop.addEventListener('click', () => {
    if (!host) return;
    module._web_stop(host);
    wakeProgram();
  });

  Promise.all([
    window.create_speaker({ print: (line) => console.log(line), printErr: (line) => console.log(line) }),
    fetch('sound.wasm').then((response) => response.arrayBuffer()),
  ]).then(([instance, bytes]) => {
    module = instance;
    soundBytes = bytes;
    module.webBlock = () => new Promise((resolve) => { wake = resolve; });
    module.webSendTicks = (firstTick, states) => post({ generation, firstTick, states }, [states.buffer]);
    module.webHostStarted = (started) => {
      host = started;
      module._web_audio_started(host, audio.context.sampleRate);
      stop.disabled = false;
      setState('playing', 'Playing.');
    };
    module.webHostEnded = (ended, exitStatus, endPeriod, message) => {
      host = 0;
      post({ generation, end: endPeriod });
      page.exitStatus = exitStatus;
      page.message = message;
      page.plays++;
      play.disabled = false;
      stop.disabled = true;
      if (message) {
        error.textContent = message;
        error.hidden = false;
      }
      setState('ended', exitStatus === 0 ? 'Played.' : exitStatus === 130 ? 'Stopped.' : 'The string failed:');
    };
    play.disabled = false;
    setState('ready', 'Ready.');
  });
})();
