// Every onboarding step in both languages at the window's size (520 x 760): a screenshot each
// (in the build's screenshots folder, for looking at) and a check that nothing overflows.
import assert from 'node:assert/strict';
import { browser, test, waitUntil, emitEvent, screenshot, waitForInvocation } from './harness.mjs';
import { setupStatus, readyStatus, SMALL, MIC_DENIED, MIC_GRANTED } from './onboarding-status.mjs';
import { openWizard, click } from './onboarding-page.mjs';

const LOCALES = { pt: 'pt-BR', en: 'en-US' };
const step = (page, n) => waitUntil(() => page.evaluate((k) => document.getElementById('step-count').textContent.includes(String(k)), n));
// Bars are pictured at their final width, not in the middle of a transition.
const settle = (page) => page.addStyleTag({ content: '* { transition: none !important; }' });

async function overflows(page) {
  return page.evaluate(() => {
    const problems = [];
    const root = document.documentElement;
    if (root.scrollWidth > innerWidth || root.scrollHeight > innerHeight) problems.push('the page scrolls');
    const sheet = document.querySelector('.sheet');
    if (sheet.scrollWidth > sheet.clientWidth) problems.push('the sheet is too wide');
    if (sheet.scrollHeight > sheet.clientHeight + 1) problems.push('the sheet needs scrolling');
    for (const element of document.querySelectorAll('button, .choice-title, h1, p, li, #status, #skip-note, label')) {
      if (element.getClientRects().length === 0) continue;
      const name = element.id || element.className || element.tagName;
      if (element.scrollWidth > element.clientWidth + 1) problems.push(`${name} clips its text`);
      const box = element.getBoundingClientRect();
      if (box.left < 0 || box.right > innerWidth || box.bottom > innerHeight) problems.push(`${name} leaves the window`);
    }
    return problems;
  });
}

async function shoot(page, name) {
  await settle(page);
  await screenshot(page, name);
  assert.deepEqual(await overflows(page), [], name);
}

const walk = async (page, until) => {
  await waitUntil(() => page.evaluate(() => document.getElementById('title').textContent !== ''));
  for (let n = 2; n <= until; n += 1) {
    await click(page, n === 4 ? 'skip' : 'primary');
    await step(page, n);
  }
};

for (const [lang, locale] of Object.entries(LOCALES)) {
  test(`screens in ${lang}`, async (t) => {
    await t.test('language, permissions, model offer and download', async () => {
      const page = await openWizard(browser, { locale, status: setupStatus({ config: { secondary_language: 'en' } }) });
      await walk(page, 1);
      await shoot(page, `onboarding-${lang}-1-language`);
      await click(page, 'primary');
      await step(page, 2);
      await shoot(page, `onboarding-${lang}-2-permissions`);
      await click(page, 'primary');
      await step(page, 3);
      await shoot(page, `onboarding-${lang}-3-model`);
      await click(page, 'primary');
      await waitForInvocation(page, 'download_model');
      await emitEvent(page, 'model-download-progress', { percent: 42, downloaded_bytes: 1, total_bytes: 2,
        downloaded_formatted: '680.4 MB', total_formatted: '1.58 GB', speed_formatted: '12.0 MB/s', eta_formatted: '',
        status: 'downloading', filename: 'ggml-large-v3-turbo.bin', error_message: null });
      await shoot(page, `onboarding-${lang}-3-model-downloading`);
      await emitEvent(page, 'model-download-progress', { percent: 0, downloaded_bytes: 0, total_bytes: 0,
        downloaded_formatted: '0 MB', total_formatted: '0 MB', speed_formatted: '0 MB/s', eta_formatted: '',
        status: 'error', filename: 'ggml-large-v3-turbo.bin',
        error_message: 'Falha no download de ggml-large-v3-turbo.bin: a conexão foi encerrada antes do fim do arquivo' });
      await shoot(page, `onboarding-${lang}-3-model-error`);
    });

    await t.test('denied microphone', async () => {
      const page = await openWizard(browser, { locale, status: setupStatus({ permissions: [MIC_DENIED] }) });
      await walk(page, 2);
      await shoot(page, `onboarding-${lang}-2-permissions-denied`);
    });

    await t.test('macOS input monitoring recovery', async () => {
      const page = await openWizard(browser, { locale, status: setupStatus({ platform: 'mac',
        permissions: [MIC_GRANTED, { id: 'input_monitoring', state: 'denied', required: true }] }) });
      await walk(page, 2);
      await shoot(page, `onboarding-${lang}-2-permissions-mac`);
    });

    await t.test('ready model, trial and summary', async () => {
      const page = await openWizard(browser, { locale, status: readyStatus(SMALL), answers: {
        verify_speech_model: { value: null }, start_capture_test: { value: null }, complete_onboarding: { value: null },
        finish_capture_test: { value: { transcript: 'Olá, este é um teste do Parlivo.', heard: true, sample_count: 48000, error: null } },
      } });
      await walk(page, 3);
      await shoot(page, `onboarding-${lang}-3-model-ready`);
      await click(page, 'primary');
      await step(page, 4);
      await emitEvent(page, 'hotkey-probe', {});
      await shoot(page, `onboarding-${lang}-4-trial`);
      await click(page, 'primary');
      await waitUntil(() => page.evaluate(() => document.getElementById('trial-fill').parentElement && window.__stub.calls.some((c) => c.command === 'start_capture_test')));
      await waitUntil(() => page.evaluate(() => document.getElementById('trial-meter-label').textContent !== '' && document.getElementById('primary').disabled === false));
      await emitEvent(page, 'waveform-data', [0.08, 0.3, 0.5, 0.62, 0.5, 0.3, 0.08]);
      await shoot(page, `onboarding-${lang}-4-trial-recording`);
      await click(page, 'primary');
      await waitUntil(() => page.evaluate(() => document.querySelectorAll('#trial-results li').length === 3));
      await shoot(page, `onboarding-${lang}-4-trial-result`);
      await click(page, 'skip');
      await step(page, 5);
      await shoot(page, `onboarding-${lang}-5-done`);
    });

    await t.test('summary with gaps', async () => {
      const page = await openWizard(browser, { locale, status: setupStatus({ permissions: [MIC_DENIED], listener_running: false,
        config: { mode: 'toggle', shortcut: 'MetaRight' } }) });
      await waitUntil(() => page.evaluate(() => document.getElementById('title').textContent !== ''));
      await click(page, 'primary');
      await step(page, 2);
      await click(page, 'skip');
      await step(page, 3);
      await click(page, 'skip');
      await step(page, 4);
      await shoot(page, `onboarding-${lang}-4-trial-no-model`);
      await click(page, 'skip');
      await step(page, 5);
      await shoot(page, `onboarding-${lang}-5-done-gaps`);
    });

    await t.test('repair run', async () => {
      const page = await openWizard(browser, { locale, status: setupStatus({ repair: true, permissions: [MIC_DENIED],
        config: { onboarding_complete: true } }) });
      await waitUntil(() => page.evaluate(() => document.getElementById('title').textContent !== ''));
      await shoot(page, `onboarding-${lang}-repair-1-permission`);
      await click(page, 'skip');
      await step(page, 2);
      await shoot(page, `onboarding-${lang}-repair-2-model`);
      await click(page, 'skip');
      await step(page, 3);
      await shoot(page, `onboarding-${lang}-repair-3-done`);
    });
  });
}

test('preview mode in an ordinary browser', async () => {
  const page = await openWizard(browser, { api: false });
  await waitUntil(() => page.evaluate(() => document.getElementById('title').textContent !== ''));
  await click(page, 'primary');
  await step(page, 2);
  await shoot(page, 'onboarding-preview-2-permissions');
});
