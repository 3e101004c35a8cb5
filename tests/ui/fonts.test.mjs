// The pages' fonts: every stack names fonts that Linux desktops ship, one of them is on this
// machine, and every caption keeps its accents and every key sign draws in it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { browser, test, openPage, emitEvent, screenshot } from './harness.mjs';
import { readyStatus, SMALL } from './onboarding-status.mjs';
import { openWizard, click, waitText } from './onboarding-page.mjs';
import { liveAnswers } from './settings-fixtures.mjs';

const glyphFaults = await readFile(new URL('./glyph-faults.js', import.meta.url), 'utf8');

// The interface and monospace fonts of GNOME, KDE and Ubuntu, the ones most systems carry, and
// the generic families.
const LINUX_FONTS = new Set(['cantarell', 'noto sans', 'ubuntu', 'dejavu sans', 'noto sans mono', 'ubuntu mono',
  'dejavu sans mono', 'liberation mono', 'sans-serif', 'monospace']);
const GENERIC = new Set(['sans-serif', 'monospace']);
const installed = new Set(execFileSync('fc-list', [':', 'family'], { encoding: 'utf8' })
  .split('\n').flatMap((line) => line.split(',')).map((family) => family.trim().toLowerCase()).filter(Boolean));

// Every font stack the page's visible texts use.
const stacks = (page) => page.evaluate(() => [...new Set(Array.from(document.querySelectorAll('body *'))
  .filter((element) => element.getClientRects().length > 0
    && Array.from(element.childNodes).some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== ''))
  .map((element) => getComputedStyle(element).fontFamily))]);

const families = (stack) => stack.split(',').map((family) => family.trim().replace(/^["']|["']$/g, '').toLowerCase());

async function checkFonts(page, what) {
  const found = await stacks(page);
  assert.notEqual(found.length, 0, what);
  for (const stack of found) {
    const names = families(stack);
    assert.deepEqual(names.filter((name) => !LINUX_FONTS.has(name)), [], `${what}: ${stack} names other systems' fonts`);
    assert.ok(names.some((name) => !GENERIC.has(name) && installed.has(name)), `${what}: no font of ${stack} is installed`);
  }
  assert.deepEqual(await page.evaluate(`(${glyphFaults})()`), [], `${what}: glyphs`);
}

test('the capsule draws its captions in Linux fonts with their accents', async () => {
  const page = await openPage(browser, 'overlay.html', { viewport: { width: 520, height: 168 }, clock: true });
  const shown = [
    ['recording', { state: 'recording', text: 'Reunião às três' }],
    ['transcribing', { state: 'transcribing', text: 'Transcrevendo...', placeholder: true }],
    ['notice', { state: 'idle', text: 'Não ouvi nada. Fale mais perto do microfone.' }],
  ];
  for (const [name, payload] of shown) {
    await page.clock.runFor(5000);
    await emitEvent(page, 'overlay-state', payload);
    await checkFonts(page, `capsule, ${name}`);
  }
});

test('the settings key list draws every key sign', async () => {
  const page = await openPage(browser, 'settings.html', { answers: liveAnswers() });
  await page.locator('.tab', { hasText: 'Atalho' }).click();
  await checkFonts(page, 'settings, key tab');
  // The list drawn open, for the picture.
  await page.evaluate(() => { document.getElementById('select-shortcut').size = 4; });
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'fonts-settings-key-list');
});

test('the wizard draws its captions in Linux fonts with their accents', async () => {
  const page = await openWizard(browser, { status: readyStatus(SMALL, { listener_running: false }),
    answers: { verify_speech_model: { value: null } } });
  for (const phase of ['Idioma', 'Permissões', 'Modelo de voz', 'Teste']) {
    await waitText(page, 'phase', phase);
    await checkFonts(page, `wizard, ${phase}`);
    await click(page, phase === 'Teste' ? 'skip' : 'primary');
  }
  await waitText(page, 'phase', 'Quase lá');
  await checkFonts(page, 'wizard, Quase lá');
  await screenshot(page, 'fonts-wizard-summary');
});
