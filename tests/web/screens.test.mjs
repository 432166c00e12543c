// The page against the native program, key by key: after every key, once the
// program has settled, all 2,000 cells (glyph, foreground, background, blink),
// the cursor and whether it is shown, as the page drew them, equal what
// the native program shows through libvterm for the same keys; so does every
// ending.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SCREEN_SCRIPTS } from './key_scripts.mjs';
import {
  dump, nativeScreens, openStarted, pressKey, screenDifferences, settledScreen, startSession,
} from './support.mjs';

// Pages run side by side; each has its own program.
const PARALLEL = 3;

async function runOnPage(browser, url, steps) {
  const page = await openStarted(browser, url);
  try {
    const screens = [await settledScreen(page)];
    for (const key of steps) {
      if (screens.at(-1).ended) break;
      await pressKey(page, key);
      screens.push(await settledScreen(page));
    }
    assert.deepEqual(page.errors, [], 'errors on the page');
    return screens;
  } finally {
    await page.close();
  }
}

function compare(script, web, native) {
  for (let i = 0; i < Math.max(web.length, native.length); i++) {
    const where = i === 0 ? 'at the start' : `after key ${i} (${JSON.stringify(script.steps[i - 1])})`;
    assert.ok(web[i] && native[i],
              `${script.name}: ${where}, the page has ${web.length} screens, native ${native.length}`);
    const faults = screenDifferences(web[i], native[i]);
    assert.deepEqual(faults, [], `${script.name}: ${where}, the screens differ:\n` +
                     `${faults.slice(0, 12).join('\n')}\npage:\n${dump(web[i])}\nnative:\n${dump(native[i])}`);
  }
}

describe('the page against the native program, key by key', { concurrency: PARALLEL }, () => {
  let env = null;
  before(async () => { env = await startSession(); });
  after(async () => { await env?.stop(); });
  for (const script of SCREEN_SCRIPTS) {
    it(script.name, async () => {
      const [web, native] = await Promise.all([runOnPage(env.browser, env.url, script.steps),
                                               nativeScreens(script.steps)]);
      compare(script, web, native);
    });
  }
});
