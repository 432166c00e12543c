// Shared pieces of the browser tests: the page's server, headless Chromium on
// the page, the keys as the page and the native program get them, and the
// native reference program (web_reference).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer, request } from 'node:http';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import puppeteer from 'puppeteer-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const webDir = process.env.DULK_WEB_DIR ?? join(root, 'build-web', 'site');
export const referenceExe =
  process.env.DULK_WEB_REFERENCE ?? join(root, 'build', 'tests', 'web', 'web_reference');
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';

export const STATE = { loading: 0, waitingForStart: 1, running: 2, ended: 3 };
export const TIMEOUT = 30000;
// Page conditions are checked this often (ms); a page in the background gets no
// animation frames to check them on.
const POLL = 5;

// Serves build-web on a free port; resolves to { url, stop }.
export async function startServer({ isolated = true, dir = webDir } = {}) {
  const args = [join(root, 'web', 'serve.mjs'), dir, '--port=0'];
  if (!isolated) args.push('--no-isolation');
  const server = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = await once(server.stdout, 'data');
  return {
    url: String(line).trim(),
    stop: async () => {
      if (server.exitCode === null && server.signalCode === null) {
        server.kill();
        await once(server, 'exit');
      }
    },
  };
}

export async function startBrowser(extraArgs = []) {
  const args = [...extraArgs,
    '--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--mute-audio',
    // Pages side by side: none of them is throttled as a tab in the background.
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows',
  ];
  // Chromium refuses to run as root inside its sandbox.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromium, headless: true, args, protocolTimeout: 120000 });
}

// A server and a browser on it: { browser, url, stop }. stop() ends both; a
// test's after() hook calls it, which runs however the test ends.
export async function startSession(serverOptions, browserArgs = []) {
  const server = await startServer(serverOptions);
  let browser;
  try {
    browser = await startBrowser(browserArgs);
  } catch (e) {
    await server.stop();
    throw e;
  }
  return {
    browser,
    url: server.url,
    stop: async () => {
      await browser.close();
      await server.stop();
    },
  };
}

// Opens the page and passes its start step; resolves to the page, the
// program running.
export async function openStarted(browser, url, query = '') {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.errors = errors;
  await page.goto(url + query);
  await page.waitForFunction((s) => window.dulk?.state() === s, { timeout: TIMEOUT, polling: POLL },
                             STATE.waitingForStart);
  await page.click('#screen');
  await page.waitForFunction((s) => window.dulk.state() >= s, { timeout: TIMEOUT, polling: POLL },
                             STATE.running);
  return page;
}

export async function settledScreen(page) {
  await page.waitForFunction(() => window.dulk.settled(), { timeout: TIMEOUT, polling: POLL });
  return page.evaluate(() => ({ ...window.dulk.screen(), ended: window.dulk.state() === 3 }));
}

// Keys: a name, or one character. The bytes are what the page sends for it.
const NAMED = {
  Enter: { bytes: '\r', press: 'Enter' },
  Backspace: { bytes: '\x7f', press: 'Backspace' },
  Escape: { bytes: '\x1b', press: 'Escape' },
  Left: { bytes: '\x1b[D', press: 'ArrowLeft' },
  F1: { bytes: '\x1bOP', press: 'F1' },
  'Ctrl+C': { bytes: '\x03', press: 'c', modifier: 'Control' },
};

export function keyBytes(key) {
  return Buffer.from(NAMED[key]?.bytes ?? key, 'utf8');
}

export async function pressKey(page, key) {
  const named = NAMED[key];
  if (!named) {
    await page.keyboard.type(key);
    return;
  }
  if (named.modifier) await page.keyboard.down(named.modifier);
  await page.keyboard.press(named.press);
  if (named.modifier) await page.keyboard.up(named.modifier);
}

// Runs the native reference; resolves to its stdout.
export async function runReference(args, input) {
  const child = spawn(referenceExe, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const chunks = [];
  child.stdout.on('data', (c) => chunks.push(c));
  child.stdin.end(input);
  const [code] = await once(child, 'close');
  if (code !== 0) throw new Error(`web_reference ${args.join(' ')} exited with ${code}`);
  return Buffer.concat(chunks);
}

// The native program's settled screens for these steps (one key each).
export async function nativeScreens(steps) {
  const input = steps.map((k) => keyBytes(k).toString('hex') + '\n').join('');
  const out = await runReference(['screens'], input);
  return String(out).trim().split('\n').map((line) => JSON.parse(line));
}

// Differences between two screens, for a failure message; empty when equal.
// A blank shows no foreground and no blink, and libvterm gives an erased cell
// the pen's, where the page has the grid's own, so a blank's glyph and
// background are compared, and nothing else.
export function screenDifferences(web, native) {
  const faults = [];
  const names = ['glyph', 'fg', 'bg', 'blink'];
  for (let i = 0; i < 2000; i++) {
    const blank = web.cells[i][0] === ' ' && native.cells[i][0] === ' ';
    for (let f = 0; f < 4; f++) {
      if (blank && (f === 1 || f === 3)) continue;
      if (web.cells[i][f] !== native.cells[i][f]) {
        faults.push(`(${Math.floor(i / 80) + 1},${(i % 80) + 1}) ${names[f]}: ` +
                    `page ${JSON.stringify(web.cells[i][f])}, native ${JSON.stringify(native.cells[i][f])}`);
      }
    }
  }
  if (web.cursor[0] !== native.cursor[0] || web.cursor[1] !== native.cursor[1]) {
    faults.push(`cursor: page ${web.cursor}, native ${native.cursor}`);
  }
  if (web.cursorVisible !== native.cursorVisible) {
    faults.push(`cursor shown: page ${web.cursorVisible}, native ${native.cursorVisible}`);
  }
  if (web.ended !== native.ended) faults.push(`ended: page ${web.ended}, native ${native.ended}`);
  return faults;
}

export function dump(screen) {
  const rows = [];
  for (let r = 0; r < 25; r++) {
    rows.push(String(r + 1).padStart(2) + '|' +
              screen.cells.slice(r * 80, r * 80 + 80).map((c) => c[0]).join(''));
  }
  return rows.join('\n') + `\ncursor ${screen.cursor}`;
}

// A proxy in front of a server that counts the requests (by path) and the
// bytes of the bodies as sent; take() gives the counts so far and starts anew.
export async function countingProxy(target) {
  const counts = { requests: 0, bytes: 0, paths: [] };
  const proxy = createServer((req, res) => {
    counts.requests++;
    counts.paths.push(req.url);
    const up = request(new URL(req.url, target), { method: req.method, headers: req.headers }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      r.on('data', (c) => { counts.bytes += c.length; });
      r.pipe(res);
    });
    up.on('error', () => res.writeHead(502).end());
    req.pipe(up);
  });
  proxy.listen(0, '127.0.0.1');
  await once(proxy, 'listening');
  return {
    url: `http://127.0.0.1:${proxy.address().port}/`,
    take() {
      const c = { ...counts };
      counts.requests = 0;
      counts.bytes = 0;
      counts.paths = [];
      return c;
    },
    stop: () => new Promise((r) => { proxy.closeAllConnections(); proxy.close(r); }),
  };
}
