// The settings and onboarding pages left open and untouched: nothing on them animates without
// end, so a still window repaints nothing; under reduced motion nothing animates at all.

import assert from 'node:assert/strict';
import { browser, test, openPage } from './harness.mjs';

const animations = (page) => page.evaluate(() => document.getAnimations().map((animation) => ({
  name: animation.animationName ?? 'transition',
  endless: animation.effect.getComputedTiming().iterations === Infinity,
})));

test('a still page runs no endless animation; reduced motion runs none', async () => {
  const cases = [
    { name: 'settings.html', reducedMotion: 'no-preference' },
    { name: 'settings.html', reducedMotion: 'reduce', running: [] },
    { name: 'onboarding.html', reducedMotion: 'no-preference' },
    { name: 'onboarding.html', reducedMotion: 'reduce', running: [] },
  ];
  for (const { name, reducedMotion, running } of cases) {
    const page = await openPage(browser, name, { api: false });
    await page.emulateMedia({ reducedMotion });
    const found = await animations(page);
    assert.deepEqual(found.filter((animation) => animation.endless), [], `${name}, ${reducedMotion}`);
    if (running) assert.deepEqual(found.map((animation) => animation.name), running, `${name}, ${reducedMotion}`);
    await page.close();
  }
});
