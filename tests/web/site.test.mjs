// The site around the program: what serve.mjs serves and how, the page's
// refusals (each with its real cause, in the middle of the window), the source
// link, and the ending with its restart.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliDecompressSync, gunzipSync } from 'node:zlib';
import {
  countingProxy, dump, nativeScreens, openStarted, screenDifferences, settledScreen, startBrowser, startServer, startSession, STATE, TIMEOUT, webDir,
} from './support.mjs';

// One GET; resolves to { status, headers, body } with the body as sent.
function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    request(url, { headers }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers,
                                         body: Buffer.concat(chunks) }));
    }).on('error', reject).end();
  });
}

describe('serve.mjs', () => {
  let server = null;
  let dir = null;
  before(async () => {
    // The site's files beside the build files a build tree holds.
    dir = mkdtempSync(join(tmpdir(), 'dulk-site-'));
    for (const f of ['index.html', 'dulk.wasm', 'dulk.js', 'dulk-source.tar.gz']) {
      copyFileSync(join(webDir, f), join(dir, f));
    }
    writeFileSync(join(dir, 'CMakeCache.txt'), 'CMAKE_BUILD_TYPE:STRING=Release\n');
    writeFileSync(join(dir, 'build.ninja'), 'rule cc\n');
    mkdirSync(join(dir, 'web'));
    writeFileSync(join(dir, 'web', 'index.html'), 'not the site\n');
    server = await startServer({ dir });
  });
  after(async () => {
    await server?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('answers 404 for anything but the site\'s files', async () => {
    for (const path of ['CMakeCache.txt', 'build.ninja', 'web/index.html', 'web/', '%2e%2e/etc/passwd',
                        '..%2fCMakeCache.txt', 'index.html/', 'dulk.js.map', 'page.js']) {
      const { status } = await get(server.url + path);
      assert.equal(status, 404, `/${path}`);
    }
    assert.equal((await get(server.url)).status, 200, '/');
  });

  it('serves the files with their types, compressed where they shrink, with validators', async () => {
    const cases = [
      { path: 'index.html', type: 'text/html; charset=utf-8', compressed: true },
      { path: 'dulk.js', type: 'text/javascript; charset=utf-8', compressed: true },
      { path: 'dulk.wasm', type: 'application/wasm', compressed: true },
      { path: 'dulk-source.tar.gz', type: 'application/gzip', compressed: false },
    ];
    for (const { path, type, compressed } of cases) {
      const file = readFileSync(join(dir, path));
      for (const [encoding, decode] of [['br', brotliDecompressSync], ['gzip', gunzipSync], ['identity', (b) => b]]) {
        const r = await get(server.url + path, { 'Accept-Encoding': encoding });
        const where = `${path} with ${encoding}`;
        assert.equal(r.status, 200, where);
        assert.equal(r.headers['content-type'], type, where);
        assert.equal(r.headers['cross-origin-opener-policy'], 'same-origin', where);
        assert.equal(r.headers['cross-origin-embedder-policy'], 'require-corp', where);
        assert.equal(r.headers['cache-control'], 'no-cache', where);
        const sent = compressed && encoding !== 'identity';
        assert.equal(r.headers['content-encoding'], sent ? encoding : undefined, where);
        assert.ok(!sent || r.body.length < file.length * 0.9, `${where}: ${r.body.length} of ${file.length} bytes`);
        assert.ok((sent ? decode(r.body) : r.body).equals(file), `${where}: the file's bytes`);
        const again = await get(server.url + path, { 'If-None-Match': r.headers.etag });
        assert.equal(again.status, 304, `${where}: asked again with its ETag`);
      }
    }
  });
});

// Each refusal: its text, in the middle of the room below the title, and no
// screen beside it.
async function refusalOn(page) {
  await page.waitForFunction(() => window.dulk?.refused === true, { timeout: TIMEOUT, polling: 5 });
  return page.evaluate(() => {
    const e = document.getElementById('refusal');
    const r = e.getBoundingClientRect();
    const top = document.querySelector('header').getBoundingClientRect().bottom;
    return {
      text: e.hidden ? '' : e.textContent,
      middle: [(r.left + r.right) / 2, (r.top + r.bottom) / 2],
      room: [window.innerWidth / 2, (top + window.innerHeight) / 2],
      screenShown: getComputedStyle(document.getElementById('screen')).display !== 'none',
    };
  });
}

function assertCentred(refusal) {
  assert.equal(refusal.screenShown, false, 'the screen is hidden');
  for (let i = 0; i < 2; i++) {
    assert.ok(Math.abs(refusal.middle[i] - refusal.room[i]) < 2,
              `the text's middle ${refusal.middle} is the room's ${refusal.room}`);
  }
}

describe('the refusals', () => {
  let isolated = null;
  let plain = null;
  before(async () => {
    // dulk.test is this machine, reached by a name that is not localhost.
    isolated = await startSession({}, ['--host-resolver-rules=MAP dulk.test 127.0.0.1']);
    plain = await startSession({ isolated: false });
  });
  after(async () => {
    await isolated?.stop();
    await plain?.stop();
  });

  const cases = [
    { name: 'without the two headers', session: () => plain, url: (u) => u,
      text: [/not cross-origin isolated/, /Cross-Origin-Opener-Policy: same-origin/,
             /Cross-Origin-Embedder-Policy: require-corp/] },
    { name: 'over plain HTTP to a host name, the headers sent', session: () => isolated,
      url: (u) => u.replace('127.0.0.1', 'dulk.test'),
      text: [/http:\/\/dulk\.test:\d+ is not a secure origin/, /HTTPS/, /localhost/],
      not: /Cross-Origin-Opener-Policy/ },
    { name: 'without WebAssembly threads', session: () => isolated, url: (u) => u,
      before: () => {
        const Memory = WebAssembly.Memory;
        WebAssembly.Memory = function (d) {
          if (d?.shared) throw new TypeError('no shared memory');
          return new Memory(d);
        };
      },
      text: [/no WebAssembly threads/], not: /AudioWorklet/ },
    { name: 'without AudioWorklet', session: () => isolated, url: (u) => u,
      before: () => { delete window.AudioWorkletNode; },
      text: [/no AudioWorklet/], not: /WebAssembly threads/ },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const page = await c.session().browser.newPage();
      try {
        if (c.before) await page.evaluateOnNewDocument(c.before);
        await page.goto(c.url(c.session().url));
        const refusal = await refusalOn(page);
        for (const re of c.text) assert.match(refusal.text, re);
        if (c.not) assert.doesNotMatch(refusal.text, c.not);
        assertCentred(refusal);
      } finally {
        await page.close();
      }
    });
  }
});

describe('the page', () => {
  let env = null;
  before(async () => { env = await startSession(); });
  after(async () => { await env?.stop(); });

  it('loads each file once, the thread pool\'s Workers taking theirs from the page', async () => {
    const proxy = await countingProxy(env.url);
    const page = await env.browser.newPage();
    try {
      // The page's own requests, without the service worker's filling of its cache.
      await page.evaluateOnNewDocument(() => {
        Object.defineProperty(Navigator.prototype, 'serviceWorker', { get: () => undefined });
      });
      await page.goto(proxy.url);
      await page.waitForFunction((s) => window.dulk?.state() === s, { timeout: TIMEOUT, polling: 5 },
                                 STATE.waitingForStart);
      const { paths } = proxy.take();
      for (const f of ['/', '/page.js', '/dulk.js', '/dulk.worker.js', '/dulk.wasm']) {
        assert.equal(paths.filter((p) => p === f).length, 1, `${f} once in ${paths}`);
      }
      assert.ok(paths.length <= 10, `${paths.length} requests: ${paths}`);
    } finally {
      await page.close();
      await proxy.stop();
    }
  });

  it('opens the source from its link without starting the program', async () => {
    const page = await env.browser.newPage();
    try {
      const cdp = await page.createCDPSession();
      const downloads = mkdtempSync(join(tmpdir(), 'dulk-download-'));
      await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads,
                                                     eventsEnabled: true });
      const done = new Promise((resolve) => cdp.on('Browser.downloadProgress', (e) => {
        if (e.state === 'completed') resolve(e);
      }));
      await page.goto(env.url);
      await page.waitForFunction((s) => window.dulk?.state() === s, { timeout: TIMEOUT, polling: 5 },
                                 STATE.waitingForStart);
      await page.click('header a');
      const download = await done;
      assert.equal(download.receivedBytes, readFileSync(join(webDir, 'dulk-source.tar.gz')).length);
      // Enter on the focused link as well.
      await page.keyboard.press('Enter');
      await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
      assert.equal(await page.evaluate(() => window.dulk.state()), STATE.waitingForStart);
      assert.equal(await page.evaluate(() => window.dulk.audio().state), 'none', 'no audio started');
      rmSync(downloads, { recursive: true, force: true });
    } finally {
      await page.close();
    }
  });

  it('says the program has ended over its last screen, and a key starts it again', async () => {
    const page = await openStarted(env.browser, env.url);
    try {
      await settledScreen(page);
      const menuTune = await page.evaluate(() => window.dulk.speakerLog());
      assert.ok(menuTune.length > 10, `the menu tune: ${menuTune.length} changes`);
      await page.keyboard.type('-1\r');
      const last = await settledScreen(page);
      assert.equal(last.ended, true);
      await page.waitForFunction(() => window.dulk.audio().state === 'suspended', { timeout: TIMEOUT, polling: 5 });
      assert.equal(await page.evaluate(() => window.dulk.notice()),
                   'The converter has ended. Press a key or click to start again.');
      const shown = await page.$eval('#notice', (e) => {
        const r = e.getBoundingClientRect();
        const s = document.getElementById('screen').getBoundingClientRect();
        return Math.abs((r.top + r.bottom) / 2 - (s.top + s.bottom) / 2) < 2 && r.width > 0;
      });
      assert.ok(shown, 'the notice stands over the middle of the screen');
      for (const [how, gesture] of [['a key', () => page.keyboard.press('x')],
                                    ['a click', () => page.mouse.click(300, 300)]]) {
        const logged = await page.evaluate(() => window.dulk.speakerLog().length);
        await gesture();
        await page.waitForFunction((s) => window.dulk.state() === s && window.dulk.settled(),
                                   { timeout: TIMEOUT, polling: 5 }, STATE.running);
        const menu = await settledScreen(page);
        assert.equal(menu.cells.slice(18 * 80, 19 * 80).map((c) => c[0]).join('').trim(), 'Selection?', how);
        assert.equal(await page.evaluate(() => window.dulk.notice()), '', `${how}: no notice`);
        assert.equal(await page.evaluate(() => window.dulk.audio().state), 'running', `${how}: the audio runs`);
        // The menu tune again, note for note.
        const log = await page.evaluate(() => window.dulk.speakerLog());
        // Its notes in order; a loaded machine may leave the speaker silent
        // (divisor 36) for a moment between two tunes, in either run.
        const notes = (l) => l.map(([, d]) => d).filter((d) => d !== 36).slice(0, 10);
        assert.deepEqual(notes(log.slice(logged)), notes(menuTune), `${how}: the menu tune plays again`);
        await page.keyboard.type('-1\r');
        await page.waitForFunction((s) => window.dulk.state() === s, { timeout: TIMEOUT, polling: 5 }, STATE.ended);
      }
      assert.deepEqual(page.errors, []);
    } finally {
      await page.close();
    }
  });
});

describe('a phone', () => {
  let env = null;
  before(async () => { env = await startSession(); });
  after(async () => { await env?.stop(); });

  it('at 390 x 844 with touch: the width, the key row, and option 6 by taps alone', async () => {
    const page = await env.browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try {
      await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
      await page.goto(env.url);
      await page.waitForFunction((s) => window.dulk?.state() === s, { timeout: TIMEOUT, polling: 5 },
                                 STATE.waitingForStart);
      const layout = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        return { frame: box('frame').width, keyRow: !document.getElementById('keyrow').hidden,
                 keyRowBottom: box('keyrow').bottom, keys: [...document.querySelectorAll('#keyrow button')].map((b) => b.dataset.key),
                 prompt: window.dulk.text().split('\n')[11].trim() };
      });
      assert.ok(Math.abs(layout.frame - 390) < 1, `the frame ${layout.frame} CSS px wide`);
      assert.equal(layout.keyRow, true, 'the key row is shown');
      assert.ok(layout.keyRowBottom <= 844, 'the key row is on the screen');
      assert.deepEqual(layout.keys, ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', 'E', '-',
                                     'Backspace', 'Enter', 'Escape']);
      assert.match(layout.prompt, /^Click or tap/);

      const tap = async (selector) => {
        const b = await page.$eval(selector, (e) => { const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
        await page.touchscreen.tap(b[0], b[1]);
      };
      await tap('#frame');
      await page.waitForFunction((s) => window.dulk.state() === s, { timeout: TIMEOUT, polling: 5 }, STATE.running);
      // The tap that started the program gave the keys' field the focus: a
      // soft keyboard comes up there.
      assert.equal(await page.evaluate(() => document.activeElement.id), 'keys');
      const steps = ['6', 'Enter', '1', '0', '0', 'Enter'];
      const native = await nativeScreens(steps);
      const screens = [await settledScreen(page)];
      for (const key of steps) {
        await tap(`#keyrow button[data-key="${key}"]`);
        screens.push(await settledScreen(page));
      }
      for (let i = 0; i < native.length; i++) {
        const faults = screenDifferences(screens[i], native[i]);
        assert.deepEqual(faults, [], `after tap ${i}:\n${faults.slice(0, 8).join('\n')}\n${dump(screens[i])}`);
      }
      assert.equal(await page.evaluate(() => document.activeElement.id), 'keys', 'the taps kept the focus');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});

describe('the page installed and offline', () => {
  let server = null;
  let browser = null;
  before(async () => {
    server = await startServer();
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('has a manifest with the icon, and starts with no network after one visit', async () => {
    const page = await browser.newPage();
    try {
      await page.goto(server.url);
      const cdp = await page.createCDPSession();
      const manifest = await cdp.send('Page.getAppManifest');
      assert.deepEqual(manifest.errors, [], 'the manifest parses');
      const parsed = JSON.parse(manifest.data);
      assert.equal(parsed.short_name, 'Dulk');
      assert.deepEqual(parsed.icons.map((i) => i.src), ['dulk.svg']);
      assert.equal((await get(new URL('dulk.svg', server.url).href)).headers['content-type'], 'image/svg+xml');
      // The service worker has cached the site once it controls the page.
      await page.waitForFunction(async () => {
        await navigator.serviceWorker.ready;
        return navigator.serviceWorker.controller !== null ||
          (await navigator.serviceWorker.getRegistration())?.active?.state === 'activated';
      }, { timeout: TIMEOUT, polling: 50 });
      const cached = await page.evaluate(async () => {
        const names = await caches.keys();
        const cache = await caches.open(names.find((n) => n.startsWith('dulk-')));
        return (await cache.keys()).map((r) => new URL(r.url).pathname.slice(1)).sort();
      });
      for (const f of ['index.html', 'page.js', 'dulk.js', 'dulk.wasm', 'dulk.worker.js', 'worklet.js']) {
        assert.ok(cached.includes(f), `${f} cached: ${cached}`);
      }

      // No server and no network at all.
      await server.stop();
      await page.setOfflineMode(true);
      const offline = await openStarted(browser, server.url);
      try {
        await offline.setOfflineMode(true);
        const menu = await settledScreen(offline);
        assert.equal(menu.cells.slice(18 * 80, 19 * 80).map((c) => c[0]).join('').trim(), 'Selection?');
        assert.equal(await offline.evaluate(() => window.crossOriginIsolated), true);
        assert.deepEqual(offline.errors, []);
      } finally {
        await offline.close();
      }
    } finally {
      await page.close();
    }
  });
});
