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
  const roll = document.getElementById('roll');

  // What the tests read.
  const page = { state: 'loading', plays: 0, exitStatus: null, message: '', rate: 0,
                 recorded: null, wav: null, plot: null, cursorTime: null, failureAt: null };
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

  // The piano roll: the command's own drawing (--plot) of what has sounded so far, redrawn
  // as the play goes on, with a cursor where the sound is heard.
  let plotTimer = 0;
  let heardSamples = 0;
  const svgNS = 'http://www.w3.org/2000/svg';

  function drawPlot(from, endPeriod) {
    const text = module._web_speaker_plot(from, endPeriod);
    if (!text) return;
    roll.innerHTML = module.UTF8ToString(text).replace(/^<\?xml[^>]*>\s*/, '');
    module._free(text);
    roll.hidden = false;
    page.plot = roll.querySelector('svg');
    placeCursor();
  }

  // The system holding `seconds` (the last one past its end), and where in it.
  function systemAt(seconds) {
    const svg = roll.querySelector('svg');
    if (!svg) return null;
    const systems = Array.from(svg.querySelectorAll('g.system'));
    if (!systems.length) return null;
    const group = systems.find((g) => seconds < Number(g.dataset.to)) || systems[systems.length - 1];
    const scale = Number(svg.dataset.mmPerSecond);
    return { group, x: (Math.min(seconds, Number(group.dataset.to)) - Number(group.dataset.from)) * scale,
             height: Number(group.dataset.height) };
  }

  function mark(className, seconds, title) {
    const at = systemAt(seconds);
    if (!at) return null;
    let line = roll.querySelector('.' + className);
    if (!line) {
      line = document.createElementNS(svgNS, 'line');
      line.setAttribute('class', className);
      line.setAttribute('stroke', className === 'cursor' ? '#e08000' : '#d0202a');
      line.setAttribute('stroke-width', className === 'cursor' ? '0.6' : '1.2');
      if (title) {
        const tip = document.createElementNS(svgNS, 'title');
        tip.textContent = title;
        line.appendChild(tip);
      }
    }
    if (line.parentNode !== at.group) {
      at.group.appendChild(line);
      if (className === 'cursor') {
        // Keep the system being heard in view.
        const box = at.group.getBoundingClientRect(), view = roll.getBoundingClientRect();
        if (box.top < view.top || box.bottom > view.bottom) roll.scrollTop += box.top - view.top - 8;
      }
    }
    for (const [name, value] of [['x1', at.x], ['x2', at.x], ['y1', -1], ['y2', at.height + 1]])
      line.setAttribute(name, String(value));
    return line;
  }

  function placeCursor() {
    if (page.rate > 0 && page.cursorTime !== null) mark('cursor', page.cursorTime);
    if (page.failureAt !== null) mark('failure', page.failureAt, page.message.split('\n')[0]);
  }

  function followSound() {
    if (!page.rate) return;
    page.cursorTime = heardSamples / page.rate;
    placeCursor();
    if (page.state === 'playing' || page.state === 'ended') requestAnimationFrame(followSound);
  }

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
    if (m.rendered !== undefined) heardSamples = m.rendered;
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
    roll.hidden = true;
    roll.innerHTML = '';
    page.plot = null;
    page.cursorTime = null;
    page.failureAt = null;
    heardSamples = 0;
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
      page.cursorTime = 0;
      requestAnimationFrame(followSound);
      plotTimer = setInterval(() => { if (host) drawPlot(host, module._web_now(host)); }, 400);
    };
    module.webHostEnded = (ended, exitStatus, endPeriod, message) => {
      host = 0;
      clearInterval(plotTimer);
      // A string that fails writes no file from the command; here its place is marked.
      if (exitStatus === 1) page.failureAt = endPeriod / 1193180;
      page.message = message;
      drawPlot(ended, endPeriod);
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
