// The page's canvas against the native renderer: after each key, once the
// program has settled, the canvas holds the very frame the text mode renderer
// gives for the native program's grid (720 x 400, pixel for pixel, in the same
// blink phases); the text layer holds the screen's text for copying; the
// frame is scaled by whole device pixels; the cursor blinks.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { PIXEL_SCRIPTS } from './key_scripts.mjs';
import {
  keyBytes, nativeScreens, openStarted, pressKey, runReference, settledScreen, startSession, STATE, TIMEOUT,
} from './support.mjs';

async function nativeFrames(steps, frame) {
  const input = steps.map((k) => keyBytes(k).toString('hex') + '\n').join('');
  const out = await runReference(['frames', String(frame)], input);
  return String(out).trim().split('\n').map((line) => Buffer.from(line, 'base64'));
}

// The canvas's pixels, with the blink phases held at display frame `frame`.
async function canvasPixels(page, frame) {
  const data = await page.evaluate((f) => {
    window.dulk.holdPhase(f);
    const c = document.getElementById('frame');
    const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < pixels.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, pixels.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }, frame);
  return Buffer.from(data, 'base64');
}

function pixelFaults(page, native) {
  if (page.length !== native.length) return [`${page.length} bytes against ${native.length}`];
  const faults = [];
  for (let i = 0; i < page.length && faults.length < 8; i += 4) {
    if (page.readUInt32BE(i) !== native.readUInt32BE(i)) {
      const p = i / 4;
      faults.push(`(${p % 720},${Math.floor(p / 720)}): page ${page.readUInt32BE(i).toString(16)}, ` +
                  `native ${native.readUInt32BE(i).toString(16)}`);
    }
  }
  return faults;
}

const rowsOf = (screen) => Array.from({ length: 25 }, (_, r) =>
  screen.cells.slice(r * 80, r * 80 + 80).map((c) => c[0]).join('').trimEnd()).join('\n');

describe('the canvas against the native renderer', () => {
  let env = null;
  before(async () => { env = await startSession(); });
  after(async () => { await env?.stop(); });

  for (const script of PIXEL_SCRIPTS) {
    it(script.name, async () => {
      const [native, nativeOff, screens] = await Promise.all([
        nativeFrames(script.steps, 0), nativeFrames(script.steps, 8), nativeScreens(script.steps)]);
      const page = await openStarted(env.browser, env.url);
      try {
        for (let i = 0; i <= script.steps.length; i++) {
          if (i > 0) await pressKey(page, script.steps[i - 1]);
          await settledScreen(page);
          const where = `${script.name}: ${i === 0 ? 'at the start' : `after key ${i}`}`;
          assert.deepEqual(pixelFaults(await canvasPixels(page, 0), native[i]), [], `${where}, cursor on`);
          assert.deepEqual(pixelFaults(await canvasPixels(page, 8), nativeOff[i]), [], `${where}, cursor off`);
          assert.equal(await page.evaluate(() => window.dulk.text()), rowsOf(screens[i]), `${where}: the text`);
        }
        assert.equal(native.length, script.steps.length + 1);
        assert.deepEqual(page.errors, []);
      } finally {
        await page.close();
      }
    });
  }

  it('copies the screen\'s text, a line per row, selected or not', async () => {
    const page = await openStarted(env.browser, env.url);
    try {
      await settledScreen(page);
      const copied = await page.evaluate(() => {
        const copy = () => {
          const data = new DataTransfer();
          document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
          return data.getData('text/plain');
        };
        const whole = copy();
        const range = document.createRange();
        range.selectNodeContents(document.getElementById('text'));
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        return { whole, selected: getSelection().toString(), text: window.dulk.text() };
      });
      const rows = copied.text.split('\n');
      assert.equal(rows.length, 25);
      assert.equal(rows[1], '                     Dulk: A Fuel Consumption Number Converter');
      assert.equal(rows[18], '                                   Selection?');
      assert.ok(rows.every((r) => r === r.trimEnd()), 'no trailing blanks');
      assert.equal(copied.whole, copied.text, 'copied with nothing selected');
      assert.equal(copied.selected, copied.text, 'the text layer selected');
    } finally {
      await page.close();
    }
  });

  it('blinks the cursor, 8 display frames on and 8 off', async () => {
    const page = await openStarted(env.browser, env.url);
    try {
      await settledScreen(page);
      // The cursor's underline at row 19, column 47: scan line 14 of that cell.
      const seen = await page.waitForFunction(() => {
        const c = document.getElementById('frame').getContext('2d');
        const on = c.getImageData(46 * 9 + 4, 18 * 16 + 14, 1, 1).data[0] !== 0;
        window.seenPhases = window.seenPhases ?? new Set();
        window.seenPhases.add(on);
        return window.seenPhases.size === 2;
      }, { timeout: TIMEOUT, polling: 20 });
      assert.ok(await seen.jsonValue());
    } finally {
      await page.close();
    }
  });

  it('scales the frame by whole device pixels, and below 1x smoothly to the width there is', async () => {
    const page = await env.browser.newPage();
    try {
      await page.goto(env.url);
      await page.waitForFunction((s) => window.dulk?.state() === s, { timeout: TIMEOUT, polling: 5 },
                                 STATE.waitingForStart);
      const cases = [
        { width: 1600, height: 1000, dpr: 1, scale: 2 },
        { width: 1600, height: 1000, dpr: 2, scale: 4 },
        { width: 1000, height: 700, dpr: 1.5, scale: 2 },
        { width: 800, height: 600, dpr: 1, scale: 1 },
        { width: 640, height: 480, dpr: 1, scale: null },
        { width: 390, height: 844, dpr: 3, scale: null },
        { width: 320, height: 640, dpr: 1, scale: null },
      ];
      for (const c of cases) {
        await page.setViewport({ width: c.width, height: c.height, deviceScaleFactor: c.dpr });
        const got = await page.waitForFunction((fitted) => {
          const r = document.getElementById('frame').getBoundingClientRect();
          return document.getElementById('frame').dataset.fittedTo === fitted && {
            width: r.width, height: r.height, dpr: window.devicePixelRatio,
            rendering: getComputedStyle(document.getElementById('frame')).imageRendering,
            text: document.getElementById('text').getBoundingClientRect().width,
          };
        }, { timeout: TIMEOUT, polling: 20 }, `${c.width}x${c.height}@${c.dpr}`).then((h) => h.jsonValue());
        const where = `${c.width} x ${c.height} at ${c.dpr}`;
        assert.ok(Math.abs(got.width * 400 - got.height * 720) < 720, `${where}: 720 x 400 kept`);
        assert.ok(Math.abs(got.text - got.width) < 1, `${where}: the text layer over the frame`);
        if (c.scale) {
          assert.ok(Math.abs(got.width * got.dpr - 720 * c.scale) < 0.5, `${where}: ${got.width} CSS px`);
          assert.equal(got.rendering, 'pixelated', where);
        } else {
          assert.ok(Math.abs(got.width - c.width) < 0.5, `${where}: the whole width, ${got.width}`);
          assert.notEqual(got.rendering, 'pixelated', where);
        }
      }
    } finally {
      await page.close();
    }
  });
});
