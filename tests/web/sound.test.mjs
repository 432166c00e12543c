// The page's sound against the native program's, for keys typed ahead: the
// speaker's changes, relative to the first, are the native program's, and the
// samples the AudioWorklet played are, bit for bit, a native render of the
// page's own changes at the page's rate, from where the stream took the sound's
// timeline (it joins part way: the timer times the timeline until the stream
// has opened).
//
// One thing is left to the machine: a foreground tune lets the program go on
// 10 units before its end, and the next tune follows straight on only if the
// program queues it within those 17 ms. The native program is in virtual time
// and always does; a page on a loaded machine may be late, and the speaker
// then idles at the silent divisor until the next tune begins. Such a silence
// between two tunes is taken out before the changes are compared; nothing else
// may differ, except that what happens at a clock tick (the speaker switched
// off) happens at the page's own next tick, as the silence moved the ticks.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SOUND_SCRIPTS } from './key_scripts.mjs';
import { keyBytes, openStarted, pressKey, runReference, startSession, STATE, TIMEOUT } from './support.mjs';

const VOLUME = 50;

const SILENT = 36;

function relative(changes) {
  const first = changes[0][0];
  return changes.map(([unit, divisor]) => [unit - first, divisor]);
}

// The page's changes with the silences between tunes that the native program
// does not have taken out (later changes moved up by their length).
export function withoutLateStarts(page, native) {
  const out = [];
  let shift = 0;
  for (let i = 0, j = 0; i < page.length; i++) {
    const [unit, divisor] = [page[i][0] - shift, page[i][1]];
    const n = native[j];
    const next = page[i + 1];
    if (n && next && divisor === SILENT && unit === n[0] && next[1] === n[1] && n[1] !== SILENT) {
      // The next tune came late: the native program has no silence here.
      shift += next[0] - page[i][0];
      continue;
    }
    if (n && next && divisor === SILENT && n[1] === SILENT && unit === n[0] && native[j + 1] &&
        next[1] === native[j + 1][1] && next[0] - shift > native[j + 1][0]) {
      // A silence that the late tune made longer.
      shift += next[0] - shift - native[j + 1][0];
    }
    if (n && divisor === 0 && n[1] === 0 && shift % 32 !== 0 && page[i][0] % 32 === 0 &&
        Math.abs(unit - n[0]) < 32) {
      out.push(n);  // the same tick, counted on the page's own ticks
      j++;
      continue;
    }
    out.push([unit, divisor]);
    j++;
  }
  return out;
}

// The worklet's captured samples, as float32 bytes.
async function capturedSamples(page) {
  const base64 = await page.evaluate(async () => {
    const bytes = new Uint8Array(new Float32Array(await window.dulk.captured()).buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  });
  return Buffer.from(base64, 'base64');
}

describe('the page sounds as the native program does', { concurrency: 1 }, () => {
  let env = null;
  before(async () => { env = await startSession(); });
  after(async () => { await env?.stop(); });

  for (const script of SOUND_SCRIPTS) {
    it(script.name, async () => {
      const native = JSON.parse(String(await runReference(
        ['sound'], Buffer.concat(script.keys.map(keyBytes)).toString('hex') + '\n')));
      assert.ok(native.ended, 'the native program ends');

      const page = await openStarted(env.browser, env.url, `?capture=1&volume=${VOLUME}`);
      try {
        for (const key of script.keys) await pressKey(page, key);
        await page.waitForFunction((s) => window.dulk.state() === s, { timeout: 4 * TIMEOUT },
                                   STATE.ended);
        const audio = await page.evaluate(() => window.dulk.audio());
        const changes = await page.evaluate(() => window.dulk.speakerLog());
        assert.equal(audio.rate, 48000, 'the page has its audio');
        assert.equal(audio.handedOver, false, 'the audio kept the timeline');
        const expected = relative(native.changes);
        assert.deepEqual(withoutLateStarts(relative(changes), expected), expected);

        const joins = await page.evaluate(() => window.dulk.streamJoins());
        assert.ok(joins.length > 0, 'the stream took the timeline');
        const played = await capturedSamples(page);
        const count = played.length / 4;
        const from = joins[0][0];
        assert.ok(count - from > 48000, `the worklet played ${count - from} samples of the stream`);
        const rendered = await runReference(
          ['render', String(audio.rate), String(VOLUME), String(count)],
          joins.map(([sample, unit]) => `join ${sample} ${unit}\n`).join('') +
            changes.map(([unit, divisor]) => `change ${unit} ${divisor}\n`).join(''));
        const ours = played.subarray(4 * from);
        if (!ours.equals(rendered)) {
          const a = new Float32Array(ours.buffer, ours.byteOffset, ours.length / 4);
          const b = new Float32Array(rendered.buffer, rendered.byteOffset, rendered.length / 4);
          const at = a.findIndex((v, i) => !Object.is(v, b[i]));
          assert.fail(`sample ${from + at} of ${count} (joins ${JSON.stringify(joins)}): ` +
                      `played ${a[at]}, native render ${b[at]}`);
        }
      } finally {
        await page.close();
      }
    });
  }
});
