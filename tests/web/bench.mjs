// Figures for the page (`make bench-web`; not a test), side by side with an
// earlier page when DULK_WEB_BEFORE names a checkout of it that has been built
// with `make web` (the bench serves it with that checkout's own serve.mjs):
// the bytes and requests of a first load and of a load from the browser's
// cache (counted by a proxy in front of the server, so the thread pool's
// Workers count too), load to the start step and the start step to the first
// prompt, key to changed pixels (median and p99 over 200 keys), and audio
// underruns over every screen script.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { SCREEN_SCRIPTS } from './key_scripts.mjs';
import {
  countingProxy, openStarted, pressKey, settledScreen, startBrowser, startServer, STATE, TIMEOUT,
} from './support.mjs';

const KEYS = Number(process.env.DULK_BENCH_KEYS ?? 200);  // fewer for a quick look
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
const fmt = (xs) => `median ${quantile(xs, 0.5).toFixed(2)} ms, p99 ${quantile(xs, 0.99).toFixed(2)} ms`;

async function startBeforeServer(dir) {
  const server = spawn(process.execPath, [join(dir, 'web', 'serve.mjs'), join(dir, 'build-web'), '--port=0'],
                       { stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = await once(server.stdout, 'data');
  return { url: String(line).trim(), stop: async () => { server.kill(); await once(server, 'exit'); } };
}

// Milliseconds from a key's keydown to the screen's pixels having changed:
// the canvas put (this page), or xterm.js's render (the earlier page).
async function keyToPixels(page, key) {
  await page.evaluate(() => {
    window.benchDone = new Promise((resolve) => {
      document.addEventListener('keydown', () => {
        const t0 = performance.now();
        const term = window.dulk.terminal;
        if (term) {
          const d = term.onRender(() => { d.dispose(); resolve(performance.now() - t0); });
          return;
        }
        const poll = () => {
          if (window.dulk.drawnAt() > t0) resolve(window.dulk.drawnAt() - t0);
          else setTimeout(poll, 0);
        };
        poll();
      }, { capture: true, once: true });
    });
  });
  await pressKey(page, key);
  return page.evaluate(() => window.benchDone);
}

async function measure(name, server) {
  const proxy = await countingProxy(server.url);
  const browser = await startBrowser();
  try {
    const page = await browser.newPage();
    const t0 = performance.now();
    await page.goto(proxy.url);
    await page.waitForFunction((s) => window.dulk?.state() === s, { timeout: TIMEOUT, polling: 1 }, STATE.waitingForStart);
    const t1 = performance.now();
    await page.click('#screen');
    await settledScreen(page);
    const t2 = performance.now();
    // The service worker, where there is one, fills its cache in the background.
    await page.evaluate(async () => (await navigator.serviceWorker?.getRegistration()) && navigator.serviceWorker.ready);
    await new Promise((r) => setTimeout(r, 1000));
    const first = proxy.take();

    const keys = [];
    for (let i = 0; i < KEYS; i++) {
      keys.push(await keyToPixels(page, i % 2 === 0 ? '7' : 'Backspace'));
      await settledScreen(page);
    }
    await page.close();

    const again = await browser.newPage();
    await again.goto(proxy.url);
    await again.waitForFunction((s) => window.dulk?.state() === s, { timeout: TIMEOUT, polling: 1 }, STATE.waitingForStart);
    await new Promise((r) => setTimeout(r, 500));
    const cached = proxy.take();
    await again.close();

    let underruns = 0;
    let seconds = 0;
    for (const script of SCREEN_SCRIPTS) {
      const p = await openStarted(browser, proxy.url);
      await settledScreen(p);
      for (const key of script.steps) {
        await pressKey(p, key);
        if ((await settledScreen(p)).ended) break;
      }
      const a = await p.evaluate(() => window.dulk.audio());
      underruns += a.underruns;
      seconds += a.samplesTaken / 48000;
      await p.close();
    }
    console.log(`${name}:`);
    console.log(`  first load:      ${first.bytes} B in ${first.requests} requests (with the first prompt)`);
    console.log(`  load from cache: ${cached.bytes} B in ${cached.requests} requests (to the start step)`);
    console.log(`  load to the start step ${(t1 - t0).toFixed(0)} ms; start step to the first prompt ` +
                `${(t2 - t1).toFixed(0)} ms (the menu tune is 0.49 s of it)`);
    console.log(`  key to changed pixels (${KEYS} keys at the menu prompt): ${fmt(keys)}`);
    console.log(`  audio underruns over ${SCREEN_SCRIPTS.length} sessions (${seconds.toFixed(1)} s of sound): ${underruns}`);
    return quantile(keys, 0.5);
  } finally {
    await browser.close();
    await proxy.stop();
  }
}

async function main() {
  const before = process.env.DULK_WEB_BEFORE;
  const server = await startServer();
  let now;
  try {
    now = await measure('this page (canvas)', server);
  } finally {
    await server.stop();
  }
  if (!before) return;
  if (!existsSync(join(before, 'build-web', 'index.html'))) {
    throw new Error(`${before}/build-web/index.html: build the earlier page there with make web`);
  }
  const old = await startBeforeServer(before);
  try {
    const then = await measure('the earlier page (DULK_WEB_BEFORE)', old);
    console.log(`key to changed pixels, ratio of medians (this / earlier): ${(now / then).toFixed(2)}`);
  } finally {
    await old.stop();
  }
}

await main();
