// The page itself: its start step, its refusal where it cannot run, and the
// volume from its address.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openStarted, settledScreen, startSession, STATE, TIMEOUT } from './support.mjs';

const rowText = (screen, row) =>
  screen.cells.slice((row - 1) * 80, row * 80).map((c) => c[0]).join('').trimEnd();

describe('the page', () => {
  let env = null;
  before(async () => { env = await startSession(); });
  after(async () => { await env?.stop(); });

  it('waits for a click or a key before the program starts, and the key is not typed', async () => {
    const page = await env.browser.newPage();
    try {
      await page.goto(env.url);
      await page.waitForFunction((s) => window.dulk?.state() === s, { timeout: TIMEOUT, polling: 5 },
                                 STATE.waitingForStart);
      await page.waitForFunction(() => window.dulk.screen().cells.some((c) => c[0] === 'C'),
                                 { timeout: TIMEOUT, polling: 5 });
      const before = await page.evaluate(() => window.dulk.screen());
      assert.equal(rowText(before, 12).trim(), 'Click or tap, or press a key, to start');
      assert.equal(await page.evaluate(() => window.dulk.audio().samplesTaken), 0);
      await page.keyboard.press('7');
      const menu = await settledScreen(page);
      assert.equal(rowText(menu, 19), ' '.repeat(35) + 'Selection?');
      assert.deepEqual(menu.cursor, [19, 47]);
      assert.equal(await page.evaluate(() => window.dulk.audio().rate), 48000);
    } finally {
      await page.close();
    }
  });

  it('names the page\'s own setting, ?volume=, when its value is bad', async () => {
    for (const value of ['loud', '101', '']) {
      const page = await env.browser.newPage();
      try {
        await page.goto(`${env.url}?volume=${value}`);
        await page.waitForFunction(() => window.dulk?.refused === true, { timeout: TIMEOUT, polling: 5 });
        const text = await page.$eval('#refusal', (e) => (e.hidden ? '' : e.textContent));
        assert.match(text, /^dulk: \?volume= takes a whole number from 0 to 100/, `?volume=${value}`);
        assert.doesNotMatch(text, /--volume/);
      } finally {
        await page.close();
      }
    }
  });

  it('plays at the volume from its address', async () => {
    const page = await openStarted(env.browser, env.url, '?volume=80&capture=1');
    try {
      await page.keyboard.type('-1\r');
      await page.waitForFunction((s) => window.dulk.state() === s, { timeout: TIMEOUT, polling: 5 },
                                 STATE.ended);
      const peak = await page.evaluate(async () =>
        (await window.dulk.captured()).reduce((m, v) => Math.max(m, Math.abs(v)), 0));
      // 80 is 10 dB below the full level of 0.63; the band-limited edges overshoot
      // the level by up to a quarter.
      const level = 0.63 * 10 ** (-10 / 20);
      assert.ok(peak > level && peak < level * 1.25, `peak ${peak} for the level ${level}`);
    } finally {
      await page.close();
    }
  });
});

describe('a page that is not cross-origin isolated', () => {
  let env = null;
  before(async () => { env = await startSession({ isolated: false }); });
  after(async () => { await env?.stop(); });

  it('says why it cannot run', async () => {
    const page = await env.browser.newPage();
    try {
      await page.goto(env.url);
      await page.waitForFunction(() => window.dulk?.refused === true, { timeout: TIMEOUT, polling: 5 });
      const text = await page.$eval('#refusal', (e) => (e.hidden ? '' : e.textContent));
      assert.match(text, /SharedArrayBuffer/);
      assert.match(text, /Cross-Origin-Opener-Policy: same-origin/);
      assert.match(text, /Cross-Origin-Embedder-Policy: require-corp/);
      assert.equal(await page.$eval('#screen', (e) => e.hidden), true);
    } finally {
      await page.close();
    }
  });
});
