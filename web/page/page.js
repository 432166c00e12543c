// The page: the program runs in a Web Worker (dulk.js) and publishes its
// screen to the shared memory; the page's thread turns each screen into the
// text mode's own pixels with the program's renderer (dulk_render_page, in the
// same wasm) and draws them on a canvas at an integer scale, with the blink
// and the cursor; a transparent text layer over it holds the screen's text for
// selecting, copying and screen readers. Keys go to the program as a terminal
// sends them, through a ring in the shared memory; the speaker plays through
// an AudioWorklet. The program starts after a click, a tap or a key, which is
// also what lets the browser start the audio, and again after each ending.
'use strict';

(() => {
  const screenElement = document.getElementById('screen');
  const canvas = document.getElementById('frame');
  const textLayer = document.getElementById('text');
  const keys = document.getElementById('keys');
  const keyRow = document.getElementById('keyrow');
  const refusal = document.getElementById('refusal');
  const notice = document.getElementById('notice');
  const WIDTH = 720;
  const HEIGHT = 400;

  // What this browser or this address lacks for the page to run, or null. The
  // program's threads need WebAssembly threads (a shared memory, which a browser
  // gives only to a page that is cross-origin isolated, and isolates only a page
  // from a secure origin); its sound needs an AudioWorklet; following the
  // program needs Atomics.waitAsync.
  function refusalReason() {
    if (typeof WebAssembly !== 'object') {
      return 'Dulk cannot run in this browser: it has no WebAssembly.';
    }
    if (!self.isSecureContext) {
      return `Dulk cannot run from this address: ${location.origin} is not a secure origin, ` +
        'and a browser gives the shared memory the program\'s threads need only to a page ' +
        'from a secure origin (HTTPS, or http://localhost). Serve the page over HTTPS, ' +
        'or open it on the machine that serves it as http://localhost.';
    }
    if (!self.crossOriginIsolated) {
      return 'Dulk cannot run here: the page is not cross-origin isolated, so the browser ' +
        'gives it no SharedArrayBuffer. The server must send the headers ' +
        '"Cross-Origin-Opener-Policy: same-origin" and ' +
        '"Cross-Origin-Embedder-Policy: require-corp" (make serve-web does this).';
    }
    let threads = typeof SharedArrayBuffer === 'function';
    try {
      threads = threads &&
        new WebAssembly.Memory({ initial: 1, maximum: 1, shared: true }).buffer instanceof SharedArrayBuffer;
    } catch {
      threads = false;
    }
    if (!threads) {
      return 'Dulk cannot run in this browser: it has no WebAssembly threads ' +
        '(a shared WebAssembly memory), which the program needs. A current Chromium, ' +
        'Firefox or Safari has them.';
    }
    if (typeof AudioWorkletNode !== 'function' || typeof AudioContext !== 'function') {
      return 'Dulk cannot run in this browser: it has no AudioWorklet, which plays the ' +
        'program\'s sound. A current Chromium, Firefox or Safari has it.';
    }
    if (typeof Atomics.waitAsync !== 'function') {
      return 'Dulk cannot run in this browser: it has no Atomics.waitAsync, ' +
        'which the page needs to follow the program. A current Chromium has it.';
    }
    return null;
  }

  function refuse(text) {
    refusal.textContent = text;
    refusal.hidden = false;
    screenElement.hidden = true;
    keyRow.hidden = true;
    window.dulk = { refused: true, refusal: text };
  }
  const why = refusalReason();
  if (why) {
    refuse(why);
    return;
  }

  // The frame at an integer scale of device pixels, the largest that fits, so
  // that each of its pixels is a square of real pixels; where not even 1x (720
  // CSS pixels) fits, as on a phone, it takes the width there is, smoothly
  // scaled (down to 320 CSS pixels wide, 4.4 per cell, still readable on the
  // dense screens of phones). The text layer lies over the frame, cell over cell.
  const measure = document.createElement('canvas').getContext('2d');
  function fit() {
    const room = screenElement.getBoundingClientRect();
    if (room.width === 0 || room.height === 0) return;
    const dpr = window.devicePixelRatio || 1;
    const fits = Math.min(room.width / WIDTH, room.height / HEIGHT);
    let width;
    if (fits >= 1) {
      width = WIDTH * Math.floor(fits * dpr) / dpr;
      canvas.style.imageRendering = 'pixelated';
    } else {
      width = WIDTH * fits;
      canvas.style.imageRendering = 'auto';
    }
    const height = width * HEIGHT / WIDTH;
    for (const e of [canvas, textLayer]) {
      e.style.width = `${width}px`;
      e.style.height = `${height}px`;
    }
    const cellWidth = width / 80;
    const cellHeight = height / 25;
    const size = cellHeight * 0.9;
    measure.font = `${size}px monospace`;
    const glyphWidth = measure.measureText('M'.repeat(80)).width / 80;
    textLayer.style.fontSize = `${size}px`;
    textLayer.style.lineHeight = `${cellHeight}px`;
    textLayer.style.letterSpacing = `${cellWidth - glyphWidth}px`;
    fittedRatio = dpr;
    canvas.dataset.fittedTo = `${window.innerWidth}x${window.innerHeight}@${dpr}`;
  }
  window.addEventListener('resize', fit);
  new ResizeObserver(fit).observe(screenElement);
  // A change of the device pixel ratio alone (a zoom, another screen) resizes
  // nothing: the blink timer looks for one.
  let fittedRatio = window.devicePixelRatio;
  fit();

  const params = new URLSearchParams(location.search);
  const args = [];
  if (params.has('volume')) args.push('--volume=' + params.get('volume'));
  const capture = params.get('capture') === '1';

  let memory = null;   // the program's memory (a SharedArrayBuffer)
  let layout = null;   // where the channels lie in it
  let control = null;  // the control words
  let program = null;  // the module: the renderer's exports
  const F = {};        // control word indices by name
  let starting = false;
  let running = false;
  let runs = 0;        // start steps taken
  let audio = null;    // { context, node }
  const encoder = new TextEncoder();
  const STATE = { loading: 0, waitingForStart: 1, running: 2, ended: 3 };

  // Drawing: at each new screen, and at each change of the blink phases.
  const context2d = canvas.getContext('2d', { alpha: false });
  const image = context2d.createImageData(WIDTH, HEIGHT);
  const epoch = performance.now();
  const FRAME_MS = 1000 / 70;
  let drawnSeq = -1;
  let drawnPhase = -1;
  let heldFrame = null;  // a display frame number the tests hold the phases at
  let text = '';
  let drawnAt = 0;       // when the canvas last changed (performance.now())
  let phaseShows = true; // the screen drawn has a cursor or blinking cells
  const decoder = new TextDecoder();

  const displayFrame = () => (heldFrame ?? Math.floor((performance.now() - epoch) / FRAME_MS)) >>> 0;

  function draw() {
    const frame = displayFrame();
    const phase = program._dulk_phase_at(frame);
    const seq = Atomics.load(control, F.screenSeq);
    if (seq === drawnSeq && (phase === drawnPhase || !phaseShows)) return;
    drawnSeq = program._dulk_render_page(layout.block, frame);
    phaseShows = new Int32Array(memory, layout.page.cursorShown, 1)[0] === 1 ||
      new Uint8Array(memory, layout.page.cells, 4000).some((b, i) => (i & 1) === 1 && b >= 0x80);
    drawnPhase = phase;
    image.data.set(new Uint8Array(memory, layout.page.frame, WIDTH * HEIGHT * 4));
    context2d.putImageData(image, 0, 0);
    drawnAt = performance.now();
    const bytes = new Int32Array(memory, layout.page.textBytes, 1)[0];
    const next = decoder.decode(new Uint8Array(memory, layout.page.text, bytes).slice());
    if (next !== text) {
      text = next;
      // A selection of the whole layer gives the text without the layer's last newline.
      textLayer.textContent = text + '\n';
    }
  }

  async function watchScreen() {
    for (;;) {
      const seq = Atomics.load(control, F.screenSeq);
      if (seq !== drawnSeq && (seq & 1) === 0) draw();
      const wait = Atomics.waitAsync(control, F.screenSeq, seq);
      if (wait.async) await wait.value;
    }
  }

  // The cursor's phase changes every 8 display frames.
  function blinkTimer() {
    if (window.devicePixelRatio !== fittedRatio) fit();
    draw();
    const frame = (performance.now() - epoch) / FRAME_MS;
    setTimeout(blinkTimer, (8 - (frame % 8)) * FRAME_MS + 1);
  }

  // Keys to the program, as a terminal sends them.
  function sendKeys(keysText) {
    if (!running) return;
    const bytes = encoder.encode(keysText);
    const ring = new Uint8Array(memory, layout.input, layout.inputSize);
    const w = Atomics.load(control, F.inWrite);
    const r = Atomics.load(control, F.inRead);
    if (layout.inputSize - ((w - r) | 0) < bytes.length) return;  // typed far ahead: dropped
    for (let i = 0; i < bytes.length; i++) ring[(w + i) & (layout.inputSize - 1)] = bytes[i];
    Atomics.store(control, F.inWrite, (w + bytes.length) | 0);
    Atomics.notify(control, F.inWrite);
  }

  const NAMED_KEYS = {
    Enter: '\r', Backspace: '\x7f', Escape: '\x1b', Tab: '\t',
    ArrowUp: '\x1b[A', ArrowDown: '\x1b[B', ArrowRight: '\x1b[C', ArrowLeft: '\x1b[D',
    Home: '\x1b[H', End: '\x1b[F', Insert: '\x1b[2~', Delete: '\x1b[3~',
    PageUp: '\x1b[5~', PageDown: '\x1b[6~',
    F1: '\x1bOP', F2: '\x1bOQ', F3: '\x1bOR', F4: '\x1bOS', F5: '\x1b[15~', F6: '\x1b[17~',
    F7: '\x1b[18~', F8: '\x1b[19~', F9: '\x1b[20~', F10: '\x1b[21~', F12: '\x1b[24~',
  };

  function selectionInText() {
    const selection = getSelection();
    return !selection.isCollapsed && textLayer.contains(selection.anchorNode);
  }

  // Keys with no character of their own go on keydown; characters come from
  // the input field's input events (soft keyboards and input methods give no
  // usable keydown for them).
  keys.addEventListener('keydown', (event) => {
    if (event.isComposing) return;
    if (event.ctrlKey && event.shiftKey && event.code === 'KeyC') {
      event.preventDefault();
      navigator.clipboard?.writeText(text).catch(() => {});
      return;
    }
    if (event.ctrlKey && !event.altKey && !event.metaKey && event.key.length === 1) {
      if (event.key.toLowerCase() === 'c' && selectionInText()) return;  // the browser copies
      const code = event.key.toUpperCase().charCodeAt(0);
      if (code >= 0x40 && code <= 0x5f) {
        event.preventDefault();
        sendKeys(String.fromCharCode(code - 0x40));
      }
      return;
    }
    const named = NAMED_KEYS[event.key];
    if (named && !event.altKey && !event.metaKey) {
      event.preventDefault();
      sendKeys(named);
    }
  });
  keys.addEventListener('input', (event) => {
    if (event.isComposing) return;
    if (keys.value) sendKeys(keys.value);
    keys.value = '';
  });
  keys.addEventListener('compositionend', () => {
    if (keys.value) sendKeys(keys.value);
    keys.value = '';
  });

  // Copying with nothing of the screen selected copies all of it.
  document.addEventListener('copy', (event) => {
    if (selectionInText()) return;
    event.clipboardData.setData('text/plain', text);
    event.preventDefault();
  });

  // A click or tap on the screen gives the keys back their focus (and brings
  // up a soft keyboard where there is one), unless it selected text.
  screenElement.addEventListener('click', () => {
    if (!selectionInText()) keys.focus({ preventScroll: true });
  });

  // The key row of touch screens: each button is its key, and the focus stays
  // where it is (a tap on a button does not bring up the soft keyboard).
  const ROW_KEYS = { Backspace: '\x7f', Enter: '\r', Escape: '\x1b' };
  if (navigator.maxTouchPoints > 0 || matchMedia('(pointer: coarse)').matches) keyRow.hidden = false;
  keyRow.addEventListener('pointerdown', (event) => event.preventDefault());
  keyRow.addEventListener('click', (event) => {
    const button = event.target.closest('button');
    if (button) sendKeys(ROW_KEYS[button.dataset.key] ?? button.dataset.key);
  });
  fit();

  // Calls `then` on the next click, tap or key, from inside its event (where a
  // browser lets the audio start). A click on the source link, or a key on it,
  // is the link's and starts nothing; so are the keys that only move the focus
  // or are modifiers.
  function awaitStartGesture(then) {
    const begin = (event) => {
      if (event.target instanceof Element && event.target.closest('a')) return;
      if (event.type === 'keydown' && (['Tab', 'Shift', 'Control', 'Alt', 'Meta'].includes(event.key))) return;
      // The start key is not typed into the program.
      event.preventDefault();
      event.stopImmediatePropagation();
      document.removeEventListener('pointerdown', begin, true);
      document.removeEventListener('keydown', begin, true);
      then();
    };
    document.addEventListener('pointerdown', begin, true);
    document.addEventListener('keydown', begin, true);
  }

  // The program has ended: the last screen stays under the notice, the sound
  // stops, and the next click, tap or key starts the converter again.
  function showEnding() {
    running = false;
    notice.textContent = 'The converter has ended. Press a key or click to start again.';
    notice.hidden = false;
    if (audio) audio.context.suspend();
    awaitStartGesture(start);
  }

  // The audio must be created in the click's or key's own event; the rest may follow.
  async function startAudio() {
    const context = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
    const resumed = context.resume();
    await context.audioWorklet.addModule('worklet.js');
    const node = new AudioWorkletNode(context, 'dulk-speaker', {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
    });
    node.port.postMessage({
      type: 'attach', memory, control: layout.control, fields: layout.fields,
      audio: layout.audio, audioSize: layout.audioSize, ahead: layout.audioAhead, capture,
    });
    node.connect(context.destination);
    await resumed;
    context.onstatechange = () => {
      if (context.state === 'closed') Atomics.store(control, F.audioLost, 1);
    };
    audio = { context, node };
    return context.sampleRate;
  }

  async function start() {
    if (starting) return;
    starting = true;
    let rate = 0;
    try {
      if (audio) {
        await audio.context.resume();
        rate = audio.context.sampleRate;
      } else {
        rate = await startAudio();
      }
    } catch (e) {
      console.warn('dulk: no audio, the sound is timed silently:', e);
    }
    notice.hidden = true;
    keys.focus({ preventScroll: true });
    running = true;
    starting = false;
    runs++;
    Atomics.store(control, F.sampleRate, rate);
    Atomics.store(control, F.started, runs);
    Atomics.notify(control, F.started);
  }

  async function watchState() {
    let shown = STATE.loading;
    for (;;) {
      const state = Atomics.load(control, F.state);
      if (state !== shown) {
        shown = state;
        if (state === STATE.waitingForStart) awaitStartGesture(start);
        if (state === STATE.ended) showEnding();
      }
      const wait = Atomics.waitAsync(control, F.state, state);
      if (wait.async) await wait.value;
    }
  }

  function attach(mod, d) {
    program = mod;
    memory = mod.HEAPU8.buffer;
    layout = d;
    control = new Int32Array(memory, d.control, d.fields.length);
    d.fields.forEach((name, i) => { F[name] = i; });
    watchScreen();
    blinkTimer();
    watchState();
  }

  const moduleArg = {
    arguments: args,
    dulkAttach: (d) => attach(moduleArg, d),
    dulkRefuse: (reason) => refuse(reason),
    print: (line) => console.log(line),
    printErr: (line) => console.warn(line),
  };

  // dulk.js and dulk.worker.js are fetched once: the page runs dulk.js from
  // memory, and each Worker of the thread pool takes both from there too
  // (without this each Worker fetches them again).
  async function loadProgram() {
    const [main, worker] = await Promise.all(['dulk.js', 'dulk.worker.js'].map(async (name) => {
      const response = await fetch(name);
      if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`);
      return response.blob();
    }));
    const workerUrl = URL.createObjectURL(worker);
    await new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = URL.createObjectURL(main);
      script.onload = resolve;
      script.onerror = () => reject(new Error('dulk.js did not run'));
      document.head.append(script);
    });
    moduleArg.mainScriptUrlOrBlob = main;
    moduleArg.locateFile = (path) =>
      (path === 'dulk.worker.js' ? workerUrl : new URL(path, location.href).href);
    return createDulk(moduleArg);
  }
  loadProgram().catch((e) => refuse(`Dulk could not be loaded: ${e.message}.`));

  // The service worker keeps the site for the next visit, with or without a
  // network (and lets the browser install the page as an app).
  navigator.serviceWorker?.register('sw.js').catch((e) => console.warn('dulk: no offline copy:', e));

  // The screen's cells as a terminal would hold them: the glyph, the
  // foreground and background as ANSI colour numbers (red and blue swapped
  // from the PC order, bright foregrounds 8-15), and blink.
  const ansi = (c) => ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2) | (c & 8);
  function screen() {
    const cells = new Uint8Array(memory, layout.page.cells, 4000);
    const rows = text.split('\n');
    const out = [];
    for (let y = 0; y < 25; y++) {
      const glyphs = [...(rows[y] ?? '')];
      for (let x = 0; x < 80; x++) {
        const attr = cells[2 * (y * 80 + x) + 1];
        out.push([glyphs[x] ?? ' ', ansi(attr & 15), ansi((attr >> 4) & 7), attr >> 7]);
      }
    }
    const word = (name) => new Int32Array(memory, layout.page[name], 1)[0];
    return { cells: out, cursor: [word('cursorRow'), word('cursorCol')], cursorVisible: word('cursorShown') === 1 };
  }

  // What the browser tests read: the screen as drawn (its cells, cursor and
  // text, and the canvas), whether the program has settled (it waits for a key
  // with every key taken and its screen drawn, or it has ended), the speaker
  // log, where the stream joined the sound's timeline, and the audio figures.
  window.dulk = {
    refused: false,
    state: () => (control ? Atomics.load(control, F.state) : STATE.loading),
    runs: () => runs,
    notice: () => (notice.hidden ? '' : notice.textContent),
    settled() {
      if (!control) return false;
      const state = Atomics.load(control, F.state);
      const waiting = Atomics.load(control, F.waiting) === 1 &&
          Atomics.load(control, F.waitingAt) === Atomics.load(control, F.inWrite);
      const drawn = Atomics.load(control, F.screenSeq) === drawnSeq;
      return drawn && (state === STATE.ended || (state === STATE.running && waiting));
    },
    screen,
    text: () => text,
    drawnAt: () => drawnAt,
    // Holds the blink phases at display frame `frame` (null: let them run) and redraws.
    holdPhase(frame) {
      heldFrame = frame;
      drawnPhase = -1;
      draw();
    },
    speakerLog() {
      const n = Atomics.load(control, F.logCount);
      const log = new Uint32Array(memory, layout.log, n * 3);
      const changes = [];
      for (let i = 0; i < n; i++) {
        changes.push([log[3 * i] + log[3 * i + 1] * 2 ** 32, log[3 * i + 2]]);
      }
      return changes;
    },
    // Each time the stream took the sound's timeline: [the audio ring's sample
    // index of its first sample (the worklet's captured samples count from the
    // ring's first), the unit that sample begins].
    streamJoins() {
      const n = Atomics.load(control, F.joinCount);
      const joins = new Uint32Array(memory, layout.joins, n * 3);
      const out = [];
      for (let i = 0; i < n; i++) {
        out.push([joins[3 * i], joins[3 * i + 1] + joins[3 * i + 2] * 2 ** 32]);
      }
      return out;
    },
    audio: () => ({
      rate: audio ? audio.context.sampleRate : 0,
      state: audio ? audio.context.state : 'none',
      underruns: Atomics.load(control, F.underruns),
      handedOver: Atomics.load(control, F.handedOver) === 1,
      samplesTaken: Atomics.load(control, F.audioRead),
    }),
    captured() {
      return new Promise((resolve) => {
        audio.node.port.onmessage = (event) => resolve(Array.from(event.data));
        audio.node.port.postMessage({ type: 'capture' });
      });
    },
  };
})();
