// The page: one 80 x 25 xterm.js terminal that shows the program, which runs in
// a Web Worker (dulk.js). Bytes from the program go to the terminal, keys from
// the terminal go to the program, both through rings in the shared memory; the
// speaker plays through an AudioWorklet. The program starts after a click or a
// key, which is also what lets the browser start the audio.
'use strict';

(() => {
  const screenElement = document.getElementById('screen');
  const refusal = document.getElementById('refusal');
  const notice = document.getElementById('notice');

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
    notice.hidden = true;
    window.dulk = { refused: true, refusal: text };
  }
  const why = refusalReason();
  if (why) {
    refuse(why);
    return;
  }
  // The 16 PC text colours, in the terminal's ANSI order (red and blue swapped).
  const theme = {
    background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa', cursorAccent: '#000000',
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55',
    brightYellow: '#ffff55', brightBlue: '#5555ff', brightMagenta: '#ff55ff',
    brightCyan: '#55ffff', brightWhite: '#ffffff',
  };
  const ansiColours = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
    'brightBlack', 'brightRed', 'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta',
    'brightCyan', 'brightWhite'].map((name) => theme[name]);
  const term = new Terminal({
    cols: 80, rows: 25, scrollback: 0, theme,
    fontFamily: '"Dulk Mono", "DejaVu Sans Mono", monospace', fontSize: 16,
    cursorStyle: 'underline', cursorBlink: true, allowProposedApi: true,
  });
  term.open(screenElement);

  // The font scales so that the 80 x 25 cells fill the space below the title.
  function fit() {
    const cells = term.element.querySelector('.xterm-screen');
    const size = term.options.fontSize;
    const box = cells.getBoundingClientRect();
    const room = screenElement.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return;
    let next = Math.max(6, Math.floor(size * Math.min(room.width / box.width,
                                                        room.height / box.height)));
    if (next !== size) term.options.fontSize = next;
    // The cell size does not scale exactly with the font: step down until it fits.
    for (let i = 0; i < 8; i++) {
      const b = cells.getBoundingClientRect();
      if ((b.width <= room.width && b.height <= room.height) || next <= 6) break;
      term.options.fontSize = --next;
    }
  }
  window.addEventListener('resize', fit);
  document.fonts.ready.then(fit);
  fit();

  const params = new URLSearchParams(location.search);
  const args = [];
  if (params.has('volume')) args.push('--volume=' + params.get('volume'));
  const capture = params.get('capture') === '1';

  let memory = null;   // the program's memory (a SharedArrayBuffer)
  let layout = null;   // where the channels lie in it
  let control = null;  // the control words
  const F = {};        // control word indices by name
  let outRead = 0;
  let pendingWrites = 0;
  let starting = false;
  let runs = 0;        // start steps taken
  let running = false;
  let audio = null;    // { context, node }
  const encoder = new TextEncoder();
  const STATE = { loading: 0, waitingForStart: 1, running: 2, ended: 3 };

  // The program's output into the terminal, as it comes.
  async function pumpOutput() {
    const ring = new Uint8Array(memory, layout.out, layout.outSize);
    const mask = layout.outSize - 1;
    for (;;) {
      const w = Atomics.load(control, F.outWrite);
      if (w === outRead) {
        const wait = Atomics.waitAsync(control, F.outWrite, w);
        if (wait.async) await wait.value;
        continue;
      }
      const n = (w - outRead) | 0;
      const bytes = new Uint8Array(n);
      const from = outRead & mask;
      const first = Math.min(n, layout.outSize - from);
      bytes.set(ring.subarray(from, from + first));
      if (first < n) bytes.set(ring.subarray(0, n - first), first);
      outRead = w;
      Atomics.store(control, F.outRead, outRead);
      Atomics.notify(control, F.outRead);
      pendingWrites++;
      term.write(bytes, () => { pendingWrites--; });
    }
  }

  // Keys to the program.
  function sendKeys(text) {
    const bytes = encoder.encode(text);
    const ring = new Uint8Array(memory, layout.input, layout.inputSize);
    const w = Atomics.load(control, F.inWrite);
    const r = Atomics.load(control, F.inRead);
    if (layout.inputSize - ((w - r) | 0) < bytes.length) return;  // typed far ahead: dropped
    for (let i = 0; i < bytes.length; i++) ring[(w + i) & (layout.inputSize - 1)] = bytes[i];
    Atomics.store(control, F.inWrite, (w + bytes.length) | 0);
    Atomics.notify(control, F.inWrite);
  }
  term.onData((text) => { if (running) sendKeys(text); });

  // xterm.js keeps blink but does not draw it: a cover in the cell's background
  // over each run of blinking cells, shown half of every second.
  let covers = [];
  term.onWriteParsed(markBlinking);
  function markBlinking() {
    for (const c of covers) c.dispose();
    covers = [];
    const buffer = term.buffer.active;
    const cell = buffer.getNullCell();
    for (let y = 0; y < term.rows; y++) {
      const line = buffer.getLine(buffer.viewportY + y);
      for (let x = 0; x < term.cols; x++) {
        if (!line.getCell(x, cell).isBlink()) continue;
        const start = x;
        const bgOf = (c) => (c.isBgDefault() ? 0 : c.getBgColor());
        const bg = bgOf(cell);
        while (x + 1 < term.cols && line.getCell(x + 1, cell).isBlink() && bgOf(cell) === bg) x++;
        const marker = term.registerMarker(y - buffer.cursorY);
        const d = term.registerDecoration({ marker, x: start, width: x - start + 1, layer: 'top' });
        if (d) {
          d.onRender((el) => {
            el.classList.add('dulk-blink');
            el.style.backgroundColor = ansiColours[bg] ?? theme.background;
          });
          covers.push(d, marker);
        }
      }
    }
  }

  // Calls `then` on the next click, tap or key, from inside its event (where a
  // browser lets the audio start). A click on the source link, or a key on it,
  // is the link's and starts nothing; so are the keys that only move the focus
  // or are modifiers.
  function awaitStartGesture(then) {
    const begin = (event) => {
      if (event.target instanceof Element && event.target.closest('a')) return;
      if (event.type === 'keydown' && (['Tab', 'Shift', 'Control', 'Alt', 'Meta'].includes(event.key))) return;
      event.preventDefault();
      document.removeEventListener('pointerdown', begin, true);
      document.removeEventListener('keydown', begin, true);
      then();
    };
    document.addEventListener('pointerdown', begin, true);
    document.addEventListener('keydown', begin, true);
  }

  function showStartStep() {
    term.write('\x1b[2J\x1b[?25l\x1b[12;26H\x1b[97mClick or press a key to start\x1b[0m');
    awaitStartGesture(start);
  }

  // The program has ended: the last screen stays under the notice, the sound
  // stops, and the next click or key starts the converter again.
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
    // The program starts on a terminal as fresh as a new window.
    notice.hidden = true;
    term.reset();
    term.focus();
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
        if (state === STATE.waitingForStart) showStartStep();
        if (state === STATE.ended) showEnding();
      }
      const wait = Atomics.waitAsync(control, F.state, state);
      if (wait.async) await wait.value;
    }
  }

  function attach(mod, d) {
    memory = mod.HEAPU8.buffer;
    layout = d;
    control = new Int32Array(memory, d.control, d.fields.length);
    d.fields.forEach((name, i) => { F[name] = i; });
    pumpOutput();
    watchState();
  }

  const moduleArg = {
    arguments: args,
    dulkAttach: (d) => attach(moduleArg, d),
    dulkRefuse: (text) => refuse(text),
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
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

  // What the browser tests read: the terminal's cells and cursor, whether the
  // program has settled (it waits for a key with every key taken and every byte
  // drawn, or it has ended), the speaker log, where the stream joined the
  // sound's timeline, and the audio figures.
  window.dulk = {
    refused: false,
    terminal: term,
    state: () => (control ? Atomics.load(control, F.state) : STATE.loading),
    runs: () => runs,
    notice: () => (notice.hidden ? '' : notice.textContent),
    settled() {
      if (!control) return false;
      const state = Atomics.load(control, F.state);
      const waiting = Atomics.load(control, F.waiting) === 1 &&
          Atomics.load(control, F.waitingAt) === Atomics.load(control, F.inWrite);
      const drawn = Atomics.load(control, F.outWrite) === outRead && pendingWrites === 0;
      return drawn && (state === STATE.ended || (state === STATE.running && waiting));
    },
    screen() {
      const buffer = term.buffer.active;
      const cell = buffer.getNullCell();
      const colour = (isDefault, value) => (isDefault ? -1 : value);
      const cells = [];
      for (let y = 0; y < term.rows; y++) {
        const line = buffer.getLine(buffer.viewportY + y);
        for (let x = 0; x < term.cols; x++) {
          line.getCell(x, cell);
          cells.push([cell.getChars() || ' ',
                      cell.isFgPalette() || cell.isFgDefault() ? colour(cell.isFgDefault(), cell.getFgColor()) : -2,
                      cell.isBgPalette() || cell.isBgDefault() ? colour(cell.isBgDefault(), cell.getBgColor()) : -2,
                      cell.isBlink() ? 1 : 0]);
        }
      }
      return {
        cells,
        cursor: [buffer.cursorY + 1, buffer.cursorX + 1],
        cursorVisible: !term._core.coreService.isCursorHidden,
      };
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
