// The speaker page: plays the text box's MusicStrings with the speaker command's own core
// (its WebAssembly module), with the variables box's definitions as the command's --let,
// marks the command sounding and the one that failed in the text, and after a run that
// played to its end offers its files: the WAV file, the piano roll and the MIDI file, each
// made by the command's own writer in the module, byte for byte what `speaker --headless
// --export=.wav`, `--plot` and `--export=.mid` write for the same text, variables, speaker
// and rate. A run that failed or was
// stopped offers none, as the command writes none.
// speaker.html#TEXT (TEXT as encodeURIComponent writes it) opens with TEXT in the box, and
// ?let=NAME%3DVALUE (repeatable) before the # fills the variables box.
'use strict';

(() => {
  const text = document.getElementById('text');
  const lets = document.getElementById('lets');
  const marks = document.getElementById('marks');
  const play = document.getElementById('play');
  const stop = document.getElementById('stop');
  const downloads = document.getElementById('downloads');
  const copy = document.getElementById('copy');
  const linkLine = document.getElementById('link-line');
  const linkBox = document.getElementById('link');
  const status = document.getElementById('status');
  const error = document.getElementById('error');
  const roll = document.getElementById('roll');

  // What the tests read.
  const page = { state: 'loading', plays: 0, exitStatus: null, message: '', rate: 0,
                 endPeriod: null, failed: null, sounding: null,
                 plot: null, plotEnd: null, cursorTime: null, failureAt: null };
  window.speakerPage = page;
  const setState = (state, line) => {
    page.state = state;
    document.body.dataset.state = state;
    if (line !== undefined) status.textContent = line;
  };

  // ---- the link ----
  function fromLink() {
    const hash = location.hash;
    if (hash.length > 1) {
      try {
        text.value = decodeURIComponent(hash.slice(1));
      } catch {
        setState(page.state, 'The link\'s text is not percent-encoded UTF-8; the box keeps what it had.');
        return false;
      }
    }
    const given = new URLSearchParams(location.search).getAll('let');
    if (given.length > 0) lets.value = given.join('\n');
    return true;
  }

  function linkOf() {
    const url = new URL(location.href);
    url.search = '';
    for (const line of lets.value.split('\n')) if (line.trim() !== '') url.searchParams.append('let', line);
    url.hash = encodeURIComponent(text.value);
    return url.href;
  }

  copy.addEventListener('click', async () => {
    const href = linkOf();
    linkBox.value = href;
    linkLine.hidden = false;
    page.link = href;
    try {
      await navigator.clipboard.writeText(href);
      setState(page.state, 'The link is copied: it opens this page with this text, ready to play.');
    } catch {
      // No clipboard here (a page not served over https): the link is shown to copy by hand.
      linkBox.select();
      setState(page.state, 'Copy the link below: it opens this page with this text, ready to play.');
    }
  });

  // ---- the marks: a copy of the text behind the box, with the commands lit ----
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  // The UTF-16 index in `line` of its UTF-8 byte `at`.
  const indexOfByte = (line, at) => decoder.decode(encoder.encode(line).subarray(0, at)).length;

  // Where [start, end) bytes of line `number` (from 1) lie in the box's text.
  function spanOf(value, number, start, end) {
    const lines = value.split('\n');
    if (number < 1 || number > lines.length) return null;
    let offset = 0;
    for (let i = 0; i < number - 1; i++) offset += lines[i].length + 1;
    let line = lines[number - 1];
    if (line.endsWith('\r')) line = line.slice(0, -1);
    return { from: offset + indexOfByte(line, start), to: offset + indexOfByte(line, end) };
  }

  let played = '';       // the text the run plays (the box is read-only meanwhile)
  let soundingSpan = null;
  let failedSpan = null;

  function showMarks() {
    const value = text.value;
    const spans = [];
    if (value === played) {
      if (failedSpan) spans.push({ ...failedSpan, kind: 'failed' });
      else if (soundingSpan) spans.push({ ...soundingSpan, kind: 'sounding' });
    }
    marks.textContent = '';
    let at = 0;
    for (const span of spans) {
      marks.append(value.slice(at, span.from));
      const mark = document.createElement('mark');
      mark.className = span.kind;
      mark.textContent = value.slice(span.from, span.to);
      marks.append(mark);
      at = span.to;
    }
    // A last line end needs something after it to take its height.
    marks.append(`${value.slice(at)} `);
    marks.scrollTop = text.scrollTop;
  }
  text.addEventListener('scroll', () => { marks.scrollTop = text.scrollTop; });
  text.addEventListener('input', () => {
    failedSpan = null;
    page.failed = null;
    showMarks();
  });
  window.addEventListener('hashchange', () => {
    if (!link || !link.host) fromLink();
    showMarks();
  });

  if (webHost.refuseFile(status)) return;

  let module = null;
  let link = null;
  let player = 0;
  let soundingWords = 0;  // 3 ints in the module's memory

  // The piano roll: the command's own drawing (--plot) of what has sounded so far, redrawn
  // as the play goes on, with a cursor where the sound is heard.
  let plotPeriod = -1;  // the period it is drawn up to
  let nextDraw = 0;     // performance.now() from which it may be drawn again
  const svgNS = 'http://www.w3.org/2000/svg';

  function drawPlot(from, endPeriod) {
    const text = module._web_speaker_plot(from, endPeriod);
    if (!text) return;
    roll.innerHTML = module.UTF8ToString(text).replace(/^<\?xml[^>]*>\s*/, '');
    module._free(text);
    roll.hidden = false;
    plotPeriod = endPeriod;
    page.plotEnd = endPeriod / link.constants.timerHz;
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

  function markRoll(className, seconds, title) {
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
    if (page.rate > 0 && page.cursorTime !== null) markRoll('cursor', page.cursorTime);
    if (page.failureAt !== null) markRoll('failure', page.failureAt, page.message.split('\n')[0]);
  }

  // Each frame: the cursor where the sound is heard. The roll is drawn again once the
  // sound reaches its end, up to the program's clock, which runs ahead of what is heard:
  // so the cursor never stands past the drawing, and the drawing is made only as often as
  // the cursor needs it, 20 times a second at most (the program's clock is only a few ms
  // ahead of the sound, so it would be every frame). A drawing that takes long (a long
  // run) waits four times its own time before the next. The cursor waits at the drawing's
  // end meanwhile: the main thread, which must send the sound its ticks within each of the
  // output's 10 ms buffers, stays mostly free.
  function followSound() {
    if (!page.rate || !link) return;
    const heard = link.playedNow() / page.rate;
    if (link.host && (page.plotEnd === null || heard >= page.plotEnd) && performance.now() >= nextDraw) {
      const now = link.now();
      if (now > plotPeriod) {
        const started = performance.now();
        drawPlot(link.host, now);
        nextDraw = started + Math.max(50, 5 * (performance.now() - started));
      }
    }
    page.cursorTime = page.plotEnd === null ? heard : Math.min(heard, page.plotEnd);
    placeCursor();
    if (page.state === 'playing' || page.state === 'ended') requestAnimationFrame(followSound);
  }

  function followSounding() {
    if (player && module._web_speaker_sounding(player, soundingWords)) {
      const [line, start, end] = module.HEAPU32.subarray(soundingWords >> 2, (soundingWords >> 2) + 3);
      const span = spanOf(played, line, start, end);
      if (!soundingSpan || !span || span.from !== soundingSpan.from || span.to !== soundingSpan.to) {
        soundingSpan = span;
        page.sounding = span && { line, text: played.slice(span.from, span.to) };
        showMarks();
      }
    } else if (soundingSpan) {
      soundingSpan = null;
      page.sounding = null;
      showMarks();
    }
    if (player) requestAnimationFrame(followSounding);
  }

  // The box's text as the command reads a file: its bytes, a NUL among them if typed so.
  function copyIn(value) {
    const bytes = encoder.encode(value);
    const at = module._malloc(bytes.length + 1);
    module.HEAPU8.set(bytes, at);
    module.HEAPU8[at + bytes.length] = 0;  // read as a C string too (a file's name)
    return { at, length: bytes.length };
  }

  async function onPlay() {
    if (link.host) return;
    play.disabled = true;
    if (!link.audio) {
      const ready = link.startAudio();
      if (!ready) {
        // Not a person's click or key (a script's): the browser would not start the sound.
        play.disabled = false;
        return;
      }
      page.rate = link.audio.context.sampleRate;
      await ready;
    }
    link.resume();
    link.beginRun();
    forgetRun();
    page.endPeriod = null;
    page.failed = null;
    page.sounding = null;
    roll.hidden = true;
    roll.innerHTML = '';
    page.plot = null;
    page.plotEnd = null;
    plotPeriod = -1;
    page.cursorTime = null;
    page.failureAt = null;
    error.hidden = true;
    error.textContent = '';
    played = text.value;
    failedSpan = null;
    soundingSpan = null;
    text.readOnly = true;
    lets.readOnly = true;
    showMarks();
    const calls = copyIn(played);
    const definitions = copyIn(lets.value);
    await module.ccall('web_speaker_play', 'number', ['number', 'number', 'number', 'number'],
                       [calls.at, calls.length, definitions.at, definitions.length], { async: true });
    module._free(calls.at);
    module._free(definitions.at);
  }

  // A MIDI file opened or dropped on the box: its tune, as speaker --import writes it, fills
  // the box (the module converts it), and Play plays it.
  const midiInput = document.getElementById('midi');
  // A file that never reached the module (`why`), in the line the command gives a file it
  // cannot read.
  function unreadableMidi(name, why) {
    const named = copyIn(name);
    const reason = copyIn(why);
    const result = module.ccall('web_speaker_unreadable', 'number', ['number', 'number'], [named.at, reason.at]);
    error.textContent = result ? module.UTF8ToString(result) : why;
    [named.at, reason.at, result].forEach((p) => p && module._free(p));
    error.hidden = false;
  }
  async function openMidi(file) {
    if (!file || !module || link.host) return;
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (failure) {
      // One of 2 GB or more (the browser reads none that large at once), or gone since it
      // was chosen.
      unreadableMidi(file.name, `the browser could not read its ${file.size} bytes (${failure.name})`);
      return;
    }
    const at = module._malloc(bytes.length + 1);
    // Copied to 0, it would overwrite the module's memory.
    if (!at) {
      unreadableMidi(file.name, `its ${bytes.length} bytes do not fit in the page's memory`);
      return;
    }
    module.HEAPU8.set(bytes, at);
    const name = copyIn(file.name);
    const failed = module._malloc(4);
    const result = module.ccall('web_speaker_import', 'number', ['number', 'number', 'number', 'number', 'number'],
                                [at, bytes.length, name.at, 0, failed]);
    const bad = module.HEAPU32[failed >> 2] !== 0;
    const converted = result ? module.UTF8ToString(result) : '';
    [at, name.at, failed, result].forEach((p) => p && module._free(p));
    if (bad || !result) {
      error.textContent = converted || 'The MIDI file could not be read.';
      error.hidden = false;
      return;
    }
    error.hidden = true;
    text.value = converted;
    text.dispatchEvent(new Event('input'));
    setState('ready', `Ready: the tune of ${file.name} is in the box; Play plays it.`);
  }
  midiInput.addEventListener('change', () => openMidi(midiInput.files[0]));
  text.addEventListener('dragover', (event) => event.preventDefault());
  text.addEventListener('drop', (event) => {
    const file = event.dataTransfer && event.dataTransfer.files[0];
    // Text dragged within the page drops as text. A file is read as --import reads one,
    // by what it holds: left to the browser, it would be opened in place of the page.
    if (!file) return;
    event.preventDefault();
    openMidi(file);
  });
  play.addEventListener('click', onPlay);
  stop.addEventListener('click', () => link.stop());

  // ---- the files of the last run ----
  let kept = 0;       // what the module kept of the last run that ended, or 0
  let keptSound = null;  // that run's rate and speaker model

  function forgetRun() {
    downloads.hidden = true;
    if (kept) module._web_speaker_forget(kept);
    kept = 0;
  }

  // The file the button names, made now from the kept run, handed to the browser to save.
  function download(button) {
    if (!kept) return;
    const length = module._malloc(4);
    const bytes = module._web_speaker_file(kept, Number(button.dataset.file), keptSound.rate,
                                           keptSound.model, length);
    const size = module.HEAPU32[length >> 2];
    module._free(length);
    if (!bytes) {
      setState(page.state, `The file could not be made (at ${keptSound.rate} Hz, too long for MIDI, or out of memory).`);
      return;
    }
    const blob = new Blob([module.HEAPU8.subarray(bytes, bytes + size)], { type: button.dataset.type });
    module._free(bytes);
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = button.dataset.name;
    a.hidden = true;
    document.body.append(a);
    a.click();
    a.remove();
    // Once the browser has taken the file.
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    page.downloaded = (page.downloaded || 0) + 1;
  }
  for (const button of downloads.querySelectorAll('button'))
    button.addEventListener('click', () => download(button));

  const linked = fromLink();
  showMarks();
  webHost.load(window.create_speaker).then(([instance, soundBytes]) => {
    module = instance;
    soundingWords = module._malloc(12);
    module.webSpeakerStarted = (started) => {
      player = started;
      requestAnimationFrame(followSounding);
    };
    module.webSpeakerFailed = (line, start, end) => {
      failedSpan = spanOf(played, line, start, end);
      page.failed = failedSpan && { line, from: failedSpan.from, to: failedSpan.to,
                                    text: played.slice(failedSpan.from, failedSpan.to) };
    };
    link = new webHost.Link(module, soundBytes, {
      // Drawing the roll as it plays keeps the main thread busier than a program's page,
      // and here no key waits for its sound: four of the output's buffers (46 ms at
      // 44.1 kHz in headless Chromium) keep the sound whole on a loaded machine, where
      // one buffer had gaps every second (bench/web_pages.sh).
      leadBuffers: 4,
      onStarted: (started) => {
        stop.disabled = false;
        setState('playing', 'Playing.');
        page.cursorTime = 0;
        requestAnimationFrame(followSound);
      },
      onEnded: (ended, exitStatus, endPeriod, message) => {
        player = 0;
        // A string that fails writes no file from the command; here its place is marked.
        if (exitStatus === 1) page.failureAt = endPeriod / link.constants.timerHz;
        page.message = message;
        drawPlot(ended, endPeriod);
        page.endPeriod = endPeriod;
        kept = module._web_speaker_keep(ended);
        keptSound = { rate: page.rate, model: link.runModel };
        // As the command, which writes its files only for a run that played to its end.
        downloads.hidden = exitStatus !== 0;
        soundingSpan = null;
        page.sounding = null;
        page.exitStatus = exitStatus;
        page.message = message;
        page.plays++;
        play.disabled = false;
        stop.disabled = true;
        text.readOnly = false;
        lets.readOnly = false;
        showMarks();
        if (message) {
          error.textContent = message;
          error.hidden = false;
        }
        const lines = { 0: 'Played.', 1: 'The string failed, where it is marked:', 2: 'A variable is wrong:',
                        130: 'Stopped.' };
        setState('ended', lines[exitStatus] || `Ended with status ${exitStatus}.`);
      },
    });
    webHost.speakerChoice(document.querySelector('.controls'), link);
    page.constants = link.constants;
    page.link = link;
    play.disabled = false;
    setState('ready', location.hash.length > 1 && linked
      ? 'Ready: the link\'s text is in the box; Play plays it.' : 'Ready.');
  }).catch((failure) => setState('failed', `The page could not start: ${failure.message}`));
})();
