// Figures for the page (`make bench-web`; not a test): sizes, load time, key
// echo latency against xterm.js echoing the key itself in the same page, and
// audio underruns over a whole session.
import { gzipSync } from 'node:zlib';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { SCREEN_SCRIPTS } from './key_scripts.mjs';
import { openStarted, pressKey, settledScreen, startSession, STATE, TIMEOUT, webDir } from './support.mjs';

const KEYS = 500;

function sizes() {
  const files = ['dulk.wasm', 'dulk.js', 'dulk.worker.js', 'page.js', 'worklet.js', 'index.html',
                 'page.css', 'xterm.js', 'xterm.css'];
  for (const f of files) {
    const data = readFileSync(join(webDir, f));
    console.log(`${f.padEnd(16)} ${String(data.length).padStart(8)} B, gzipped ${String(gzipSync(data, { level: 9 }).length).padStart(7)} B`);
  }
}

const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

// Milliseconds from the key event to the terminal having parsed what came back.
async function echoLatency(page, terminalExpr, key) {
  await page.evaluate((expr) => {
    const t = eval(expr);
    window.benchDone = new Promise((resolve) => {
      let t0 = 0;
      document.addEventListener('keydown', () => { t0 = performance.now(); }, { capture: true, once: true });
      const d = t.onWriteParsed(() => { d.dispose(); resolve(performance.now() - t0); });
    });
  }, terminalExpr);
  await page.keyboard.press(key);
  return page.evaluate(() => window.benchDone);
}

async function main() {
  sizes();
  const env = await startSession();
  try {
    // Load to the start step, and the start step to the first prompt.
    const page = await env.browser.newPage();
    const t0 = Date.now();
    await page.goto(env.url);
    await page.waitForFunction((s) => window.dulk?.state() === s, { timeout: TIMEOUT, polling: 1 }, STATE.waitingForStart);
    const t1 = Date.now();
    await page.click('#screen');
    await settledScreen(page);
    const t2 = Date.now();
    console.log(`load to the start step ${t1 - t0} ms; start step to the first prompt ${t2 - t1} ms (the menu tune is 0.49 s of it)`);

    // Echo latency at the menu prompt: a digit, then Backspace, 500 keys; and
    // the same keys into a second terminal that echoes them itself.
    await page.evaluate(() => {
      const div = document.createElement('div');
      document.body.append(div);
      window.echoTerm = new Terminal({ cols: 80, rows: 2 });
      window.echoTerm.open(div);
      window.echoTerm.onData((d) => window.echoTerm.write(d));
    });
    const program = [];
    const self = [];
    for (let i = 0; i < KEYS; i++) {
      const key = i % 2 === 0 ? '7' : 'Backspace';
      await page.evaluate(() => window.dulk.terminal.focus());
      program.push(await echoLatency(page, 'window.dulk.terminal', key));
      await settledScreen(page);
      await page.evaluate(() => window.echoTerm.focus());
      self.push(await echoLatency(page, 'window.echoTerm', key));
    }
    const fmt = (xs) => `median ${quantile(xs, 0.5).toFixed(2)} ms, p99 ${quantile(xs, 0.99).toFixed(2)} ms`;
    console.log(`key echo through the program: ${fmt(program)}`);
    console.log(`key echo by xterm.js itself:  ${fmt(self)}`);
    console.log(`ratio of medians ${(quantile(program, 0.5) / quantile(self, 0.5)).toFixed(2)}`);
    await page.close();

    // Underruns over a whole session: every screen script, one after the other.
    let underruns = 0;
    let samples = 0;
    for (const script of SCREEN_SCRIPTS) {
      const p = await openStarted(env.browser, env.url);
      await settledScreen(p);
      for (const key of script.steps) {
        await pressKey(p, key);
        if ((await settledScreen(p)).ended) break;
      }
      const a = await p.evaluate(() => window.dulk.audio());
      underruns += a.underruns;
      samples += a.samplesTaken;
      await p.close();
    }
    console.log(`audio underruns over ${SCREEN_SCRIPTS.length} sessions (${(samples / 48000).toFixed(1)} s of sound): ${underruns}`);
  } finally {
    await env.stop();
  }
}

await main();
