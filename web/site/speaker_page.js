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
  // A script before this one did not load: the page has said so.
  if (document.body.dataset.state === 'failed') return;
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

  // Chromium opens no address longer than 2 MB (2,097,152 characters).
  const longestLink = 2 * 1024 * 1024;

  copy.addEventListener('click', async () => {
    const href = linkOf();
    if (href.length > longestLink) {
      linkLine.hidden = true;
      linkBox.value = '';
      page.copiedLink = null;
      setState(page.state, `No link: this text's would be ${(href.length / 1048576).toFixed(1)} MB long, and a browser ` +
                           'opens links of 2 MB at most.');
      return;
    }
    linkBox.value = href;
    linkLine.hidden = false;
    page.copiedLink = href;
    try {
      await navigator.clipboard.writeText(href);
      setState(page.state, 'The link is copied: it opens this page with this text, ready to play.');
    } catch {
      // No clipboard here (a page not served over https): the link is shown to copy by hand.
      linkBox.select();
      setState(page.state, 'Copy the link below: it opens this page with this text, ready to play.');
    }
  });

  // ---- where the module's places lie in the text being played ----
  // The command's places are a line (from 1) and bytes of it. Each line's start is found
  // once a run, going on from the last one found, and a byte's place in its line by walking
  // on from the last place asked for (the sounding command moves on): a note's place costs
  // the text between it and the one before, not the text before it.
  let played = '';       // the text the run plays (the box is read-only meanwhile)
  let starts = [0];      // where lines 1, 2, ... of `played` start as far as found; -1: none
  let walked = { line: 0, byte: 0, index: 0 };  // the last place found

  function lineStart(number) {
    while (starts.length < number) {
      const last = starts[starts.length - 1];
      if (last < 0) return -1;
      const next = played.indexOf('\n', last);
      starts.push(next < 0 ? -1 : next + 1);
    }
    return starts[number - 1];
  }

  // The UTF-16 index in `played` of byte `byte` (UTF-8) of line `number`, which starts at
  // `start` and ends before `end`; a byte inside a character counts it, as a decoder's
  // U+FFFD would.
  function indexOfByte(number, start, end, byte) {
    if (walked.line !== number || walked.byte > byte) walked = { line: number, byte: 0, index: start };
    let { byte: at, index } = walked;
    while (at < byte && index < end) {
      const c = played.charCodeAt(index);
      const pair = c >= 0xd800 && c < 0xdc00 && index + 1 < end &&
                   (played.charCodeAt(index + 1) & 0xfc00) === 0xdc00;
      const size = c < 0x80 ? 1 : c < 0x800 ? 2 : pair ? 4 : 3;
      if (at + size > byte) break;
      at += size;
      index += pair ? 2 : 1;
    }
    walked = { line: number, byte: at, index };
    return at < byte && index < end ? index + 1 : index;
  }

  // Where [start, end) bytes of line `number` lie in `played`, or null.
  function spanOf(number, start, end) {
    const from = number >= 1 ? lineStart(number) : -1;
    if (from < 0) return null;
    const next = lineStart(number + 1);
    let to = next < 0 ? played.length : next - 1;
    if (to > from && played.charCodeAt(to - 1) === 13) to--;  // a CR before the line end
    const first = indexOfByte(number, from, to, start);
    return { from: first, to: indexOfByte(number, from, to, end) };
  }

  // ---- the marks: behind the box, a copy of its text with a command lit ----
  // The copy is made only while a mark is shown, only down to the mark (it moves with the
  // box's scroll by a transform, so what lies below needs no copy), and of whole lines in
  // pieces of some 4 KB: a mark that moves rewrites the piece it leaves and the one it
  // enters, and typing, which shows no mark, rewrites nothing. A long text costs its length
  // once a run, not at each command that sounds.
  const layer = marks.firstElementChild;
  const pieceLength = 4096;
  let copied = null;     // the text copied, or null
  let pieces = [];       // { from, to, div }: whole lines [from, to) of it, in order
  let marked = null;     // the piece that holds the mark
  let unmarked = false;  // the box was changed while its text played: no marks for this run
  let soundingSpan = null;
  let failedSpan = null;

  function dropCopy() {
    if (layer.firstChild) layer.textContent = '';
    copied = null;
    pieces = [];
    marked = null;
  }

  // A last line end needs something after it to take its height.
  const tail = (piece) => (piece.to === copied.length ? ' ' : '');
  const plain = (piece) => { piece.div.textContent = copied.slice(piece.from, piece.to) + tail(piece); };

  // The piece of `copied` that holds index `at`, made (and those before it) if need be.
  function pieceAt(at) {
    let end = pieces.length ? pieces[pieces.length - 1].to : 0;
    while (pieces.length === 0 || (end <= at && end < copied.length)) {
      const from = end;
      while (end < copied.length && end - from < pieceLength) {
        const next = copied.indexOf('\n', end);
        end = next < 0 ? copied.length : next + 1;
      }
      const piece = { from, to: end, div: document.createElement('div') };
      plain(piece);
      layer.append(piece.div);
      pieces.push(piece);
    }
    let low = 0;
    let high = pieces.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (pieces[middle].from <= at) low = middle;
      else high = middle - 1;
    }
    return pieces[low];
  }

  // `span` of `played` lit as `kind`, or no mark.
  function mark(span, kind) {
    if (marked) plain(marked);
    marked = null;
    if (!span || unmarked) return;
    if (copied !== played) {
      dropCopy();
      copied = played;
    }
    const piece = pieceAt(span.from);
    const lit = document.createElement('mark');
    lit.className = kind;
    const to = Math.min(span.to, piece.to);
    lit.textContent = copied.slice(span.from, to);
    piece.div.replaceChildren(copied.slice(piece.from, span.from), lit, copied.slice(to, piece.to) + tail(piece));
    marked = piece;
    follow();
  }

  // The marks of the text in the box: the failed command, else the one sounding, of the
  // text played, while the box holds it.
  function showMarks() {
    // (The box's value is not read for nothing: a long text's is made anew after an edit.)
    if (!(failedSpan || soundingSpan) || text.value !== played) {
      dropCopy();
      return;
    }
    mark(failedSpan || soundingSpan, failedSpan ? 'failed' : 'sounding');
  }
  // While a run plays, its text and variables stay as they are. Not by readOnly, which
  // makes the browser lay the whole text out again, each way (1.2 s for 10 MB): edits are
  // refused as they come. One that cannot be refused (an input method's) leaves the marks.
  let locked = false;
  for (const box of [text, lets]) {
    box.addEventListener('beforeinput', (event) => {
      if (locked) event.preventDefault();
    });
  }
  text.addEventListener('input', () => {
    if (locked) unmarked = true;
  });
  const lock = (on) => {
    locked = on;
    for (const box of [text, lets]) box.setAttribute('aria-readonly', String(on));
  };

  const follow = () => { layer.style.transform = `translateY(${-text.scrollTop}px)`; };
  text.addEventListener('scroll', follow);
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
  let liveRoll = 0;       // the module's drawing of the run now going
  let runs = 0;           // runs begun
  let soundingWords = 0;  // 3 ints in the module's memory

  // The piano roll: the command's own drawing (--plot) of what has sounded. While the run
  // goes, the module draws the system being heard (with the header's counts so far), redrawn
  // as the play goes on, with a cursor where the sound is heard: each drawing costs one
  // system, however long the run. At its end, the whole drawing.
  let plotPeriod = -1;  // the period it is drawn up to
  const svgNS = 'http://www.w3.org/2000/svg';

  // The SVG text at `pointer` in the module's memory (freed here) shown as drawn up to
  // `endPeriod`.
  function showRoll(pointer, endPeriod) {
    roll.innerHTML = module.UTF8ToString(pointer).replace(/^<\?xml[^>]*>\s*/, '');
    module._free(pointer);
    roll.hidden = false;
    plotPeriod = endPeriod;
    page.plotEnd = endPeriod / link.constants.timerHz;
    page.plot = roll.querySelector('svg');
    placeCursor();
  }

  // The system holding `seconds` (the last one past its end), and where in it.
  function systemAt(seconds) {
    const svg = page.plot;
    if (!svg) return null;
    const systems = svg.querySelectorAll('g.system');
    if (!systems.length) return null;
    let group = systems[systems.length - 1];
    for (const g of systems) {
      if (seconds < Number(g.dataset.to)) {
        group = g;
        break;
      }
    }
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

  // Each frame: the cursor where the sound is heard. The roll is drawn again first when the
  // sound has reached its drawn end, up to the program's clock, which runs the lead ahead
  // of what is heard: so the cursor never stands past the drawing, nor waits at its end.
  // A drawing costs one system (a few ms) and is made only as often as the cursor needs
  // it: once the sound has gone the lead further, some 10 times a second with the page's
  // lead of eight of the output's buffers, which leaves the sound's ticks time to spare.
  // (Held back by a time of its own instead, 50 ms or five times a drawing's, the cursor
  // stood at the roll's start for the first 0.1 s, longer on a loaded machine, and
  // waited at the drawing's end every few frames.) After the end it follows the sound
  // out, then rests.
  let following = false;  // followSound is called at each frame
  function startFollowing() {
    if (following) return;
    following = true;
    requestAnimationFrame(followSound);
  }
  function followSound() {
    following = page.rate > 0 && link !== null;
    if (!following) return;
    const heard = link.playedNow() / page.rate;
    if (link.host && liveRoll && (page.plotEnd === null || heard >= page.plotEnd)) {
      const now = link.now();
      if (now > plotPeriod) {
        const drawn = module._web_speaker_plot(liveRoll, link.host, now);
        if (drawn) showRoll(drawn, now);
      }
    }
    page.cursorTime = page.plotEnd === null ? heard : Math.min(heard, page.plotEnd);
    placeCursor();
    following = page.state === 'playing' ||
                (page.state === 'ended' && page.plotEnd !== null && page.cursorTime < page.plotEnd);
    if (following) requestAnimationFrame(followSound);
  }

  function followSounding() {
    if (player && module._web_speaker_sounding(player, soundingWords)) {
      const [line, start, end] = module.HEAPU32.subarray(soundingWords >> 2, (soundingWords >> 2) + 3);
      const span = spanOf(line, start, end);
      if (!soundingSpan || !span || span.from !== soundingSpan.from || span.to !== soundingSpan.to) {
        soundingSpan = span;
        page.sounding = span && { line, text: played.slice(span.from, span.to) };
        mark(span, 'sounding');
      }
    } else if (soundingSpan) {
      soundingSpan = null;
      page.sounding = null;
      mark(null);
    }
    if (player) requestAnimationFrame(followSounding);
  }

  const encoder = new TextEncoder();
  // The box's text as the command reads a file: its bytes, a NUL among them if typed so;
  // null when the module's memory cannot hold them.
  function copyIn(value) {
    const bytes = encoder.encode(value);
    const at = module._malloc(bytes.length + 1);
    if (!at) return null;
    module.HEAPU8.set(bytes, at);
    module.HEAPU8[at + bytes.length] = 0;  // read as a C string too (a file's name)
    return { at, length: bytes.length };
  }
  const megabytes = (n) => `${(n / 1048576).toFixed(1)} MB`;

  let reading = false;  // a MIDI file is being read: Play waits for it

  async function onPlay() {
    if (!link || link.host || reading) return;
    play.disabled = true;
    if (!link.audio) {
      const ready = link.startAudio();
      if (!ready) {
        // Not a person's click or key (a script's): the browser would not start the sound.
        play.disabled = false;
        return;
      }
      page.rate = link.audio.context.sampleRate;
      error.hidden = true;
      setState(page.state, 'Starting the sound...');
      try {
        await ready;
      } catch (failure) {
        // The worklet did not start. Its context is closed, the sound device handed back;
        // Play makes a new one.
        link.audio.context.close();
        link.audio = null;
        play.disabled = false;
        setState(page.state, `The sound could not be started: worklet.js: ${failure.message}`);
        return;
      }
    }
    error.hidden = true;
    error.textContent = '';
    const calls = copyIn(text.value);
    const definitions = calls && copyIn(lets.value);
    if (!calls || !definitions) {
      if (calls) module._free(calls.at);
      play.disabled = false;
      setState(page.state, `The text is too long for this page's memory (${megabytes(text.value.length)}).`);
      return;
    }
    link.resume();
    link.beginRun();
    forgetRun();
    runs++;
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
    played = text.value;
    starts = [0];
    walked = { line: 0, byte: 0, index: 0 };
    failedSpan = null;
    soundingSpan = null;
    lock(true);
    unmarked = false;
    midiInput.disabled = true;
    dropCopy();
    await module.ccall('web_speaker_play', 'number', ['number', 'number', 'number', 'number'],
                       [calls.at, calls.length, definitions.at, definitions.length], { async: true });
    module._free(calls.at);
    module._free(definitions.at);
  }

  // A MIDI file opened or dropped on the box: its tune, as speaker --import writes it, fills
  // the box (the module converts it), and Play plays it. The status line says what became
  // of it; the error box holds the command's line for a file it refuses.
  const midiInput = document.getElementById('midi');
  let opening = 0;  // files asked for: only the last one asked for fills the box

  function notOpened(file, why, line) {
    error.textContent = line || '';
    error.hidden = !line;
    setState(page.state, `${file.name} was not opened: ${why}`);
  }

  // The line the command gives a file it cannot read, for one that never reached the module
  // (`why`).
  function unreadableLine(name, why) {
    const named = copyIn(name);
    const reason = named && copyIn(why);
    const result = reason && module.ccall('web_speaker_unreadable', 'number', ['number', 'number'], [named.at, reason.at]);
    const line = result ? module.UTF8ToString(result) : why;
    [named && named.at, reason && reason.at, result].forEach((p) => p && module._free(p));
    return line;
  }

  async function openMidi(file) {
    if (!file || !module) return;
    const asked = ++opening;
    if (link.host) {
      notOpened(file, 'a run is playing; Stop it first.');
      return;
    }
    error.hidden = true;
    setState(page.state, `Reading the MIDI file (${megabytes(file.size)})...`);
    reading = true;
    play.disabled = true;
    let bytes = null;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (failure) {
      // One of 2 GB or more (the browser reads none that large at once), or gone since it
      // was chosen.
      if (asked === opening) {
        notOpened(file, 'the browser could not read it.',
                  unreadableLine(file.name, `the browser could not read its ${file.size} bytes (${failure.name})`));
      }
      return;
    } finally {
      if (asked === opening) {
        reading = false;
        play.disabled = false;
      }
    }
    if (asked !== opening) return;
    const at = module._malloc(bytes.length + 1);
    const name = copyIn(file.name);
    const failed = module._malloc(4);
    // Copied to 0, it would overwrite the module's memory.
    if (!at || !name || !failed) {
      [at, name && name.at, failed].forEach((p) => p && module._free(p));
      notOpened(file, `it is too large for this page's memory (${megabytes(bytes.length)}).`,
                unreadableLine(file.name, `its ${bytes.length} bytes do not fit in the page's memory`));
      return;
    }
    const length = bytes.length;
    module.HEAPU8.set(bytes, at);
    bytes = null;
    const result = module.ccall('web_speaker_import', 'number', ['number', 'number', 'number', 'number', 'number'],
                                [at, length, name.at, 0, failed]);
    // 1: no MIDI file it can read, 2: out of memory, 3: a MIDI file with no note to play
    const refused = module.HEAPU32[failed >> 2];
    const converted = result ? module.UTF8ToString(result) : '';
    [at, name.at, failed, result].forEach((p) => p && module._free(p));
    if (refused !== 0) {
      notOpened(file, refused === 2 ? `it is too large for this page's memory (${megabytes(length)}).`
                    : refused === 3 ? 'it holds no note to play.' : 'it is no MIDI file this page can read.',
                converted);
      return;
    }
    if (!result) {
      notOpened(file, 'its tune is too large for this page\'s memory.');
      return;
    }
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

  // File `kind` of the kept run, made now: its place and size in the module's memory (the
  // caller frees it), or null when it could not be made.
  function keptFile(kind) {
    const length = module._malloc(4);
    if (!length) return null;
    const bytes = module._web_speaker_file(kept, kind, keptSound.rate, keptSound.model, length);
    const size = module.HEAPU32[length >> 2];
    module._free(length);
    return bytes ? { at: bytes, size } : null;
  }

  // The file the button names, made now from the kept run, handed to the browser to save.
  function download(button) {
    if (!kept) return;
    const file = keptFile(Number(button.dataset.file));
    if (!file) {
      setState(page.state, `The file could not be made (at ${keptSound.rate} Hz, too long for MIDI, or out of memory).`);
      return;
    }
    const blob = new Blob([module.HEAPU8.subarray(file.at, file.at + file.size)], { type: button.dataset.type });
    module._free(file.at);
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

  // `then` once the frame now being made is on the screen (or in 100 ms, if no frame comes).
  function afterPaint(then) {
    let done = false;
    const once = () => {
      if (!done) {
        done = true;
        then();
      }
    };
    requestAnimationFrame(() => setTimeout(once, 0));
    setTimeout(once, 100);
  }

  const linked = fromLink();
  showMarks();
  webHost.load(window.create_speaker).then(([instance, soundBytes]) => {
    module = instance;
    soundingWords = module._malloc(12);
    module.webSpeakerRoll = (started) => { liveRoll = started; };
    module.webSpeakerStarted = (started) => {
      player = started;
      requestAnimationFrame(followSounding);
    };
    module.webSpeakerFailed = (line, start, end) => {
      failedSpan = spanOf(line, start, end);
      page.failed = failedSpan && { line, from: failedSpan.from, to: failedSpan.to,
                                    text: played.slice(failedSpan.from, failedSpan.to) };
    };
    link = new webHost.Link(module, soundBytes, {
      // Drawing the roll as it plays keeps the main thread busier than a program's page,
      // and here no key waits for its sound: eight of the output's buffers (93 ms at
      // 44.1 kHz in headless Chromium) keep the sound whole on a loaded machine, where
      // one buffer had gaps every second (bench/web_pages.sh), and let the roll be drawn
      // only every 93 ms of sound with the cursor never waiting at its end. Stop is heard
      // as much later.
      leadBuffers: 8,
      onStarted: (started) => {
        stop.disabled = false;
        setState('playing', 'Playing.');
        page.cursorTime = 0;
        startFollowing();
      },
      onEnded: (ended, exitStatus, endPeriod, message) => {
        player = 0;
        // The roll drawn on to the end, one system: the cursor follows the sound out while
        // the whole drawing waits for the status line.
        if (liveRoll && endPeriod > plotPeriod) {
          const drawn = module._web_speaker_plot(liveRoll, ended, endPeriod);
          if (drawn) showRoll(drawn, endPeriod);
        }
        liveRoll = 0;
        // A string that fails writes no file from the command; here its place is marked.
        if (exitStatus === 1) page.failureAt = endPeriod / link.constants.timerHz;
        page.message = message;
        page.endPeriod = endPeriod;
        kept = module._web_speaker_keep(ended);
        keptSound = { rate: page.rate, model: link.runModel };
        // As the command, which writes its files only for a run that played to its end.
        downloads.hidden = exitStatus !== 0;
        soundingSpan = null;
        page.sounding = null;
        page.exitStatus = exitStatus;
        page.plays++;
        play.disabled = false;
        stop.disabled = true;
        lock(false);
        midiInput.disabled = false;
        showMarks();
        if (message) {
          error.textContent = message;
          error.hidden = false;
        }
        const lines = { 0: 'Played.', 1: 'The string failed, where it is marked:', 2: 'A variable is wrong:',
                        130: 'Stopped.' };
        setState(page.state, lines[exitStatus] || `Ended with status ${exitStatus}.`);
        // The whole drawing once the status line is on the screen: a long run's takes a while.
        const run = runs;
        afterPaint(() => {
          if (run !== runs) return;  // a new run has begun
          const whole = kept && keptFile(1);
          if (whole) showRoll(whole.at, endPeriod);
          setState('ended');
        });
      },
    });
    webHost.speakerChoice(document.querySelector('.controls'), link);
    page.constants = link.constants;
    page.link = link;
    play.disabled = false;
    setState('ready', location.hash.length > 1 && linked
      ? 'Ready: the link\'s text is in the box; Play plays it.' : 'Ready.');
  }).catch(async (failure) => {
    // emscripten's words for a module that did not come name no file ("both async and sync
    // fetching of the wasm failed"): the file is asked for again to say so.
    const answer = await fetch('speaker.wasm', { method: 'HEAD' }).catch(() => null);
    setState('failed', `The page could not start: ${answer && answer.ok ? failure.message : 'speaker.wasm did not load.'}`);
  });
})();
