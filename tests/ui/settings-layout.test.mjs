// The settings page at the window's size (740 x 660): every tab in its fullest states, with no
// text cut off or pushed out of its box, and screenshots for a look by eye.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { browser, test, openPage, emitEvent, screenshot, waitForInvocation } from './harness.mjs';
import { catalog, config, availableUpdate, progress, liveAnswers } from './settings-fixtures.mjs';

const layoutFaults = await readFile(new URL('./settings-layout-faults.js', import.meta.url), 'utf8');

async function checkLayout(page, what) {
  assert.deepEqual(await page.evaluate(`(${layoutFaults})()`), [], what);
}

// Screenshot of the window, then of the whole pane scrolled down, for a look at everything.
async function shoot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, `settings-${name}`);
  await page.evaluate(() => { const c = document.querySelector('.content'); c.scrollTop = c.scrollHeight; });
  await screenshot(page, `settings-${name}-end`);
  await page.evaluate(() => { document.querySelector('.content').scrollTop = 0; });
}

async function showTab(page, label) {
  await page.locator('.tab', { hasText: label }).click();
}

test('every tab of the live page fits the window', async () => {
  const models = catalog();
  models[1].is_downloaded = true;
  const page = await openPage(browser, 'settings.html', {
    answers: liveAnswers({
      get_model_catalog: { value: models },
      check_for_update: { value: availableUpdate('0.10.12') },
      get_config: {
        value: config({
          secondary_language: 'en',
          word_replacements: [{ from: 'parlibo', to: 'Parlivo' }, { from: 'github', to: 'GitHub' }],
        }),
      },
    }),
  });
  await waitForInvocation(page, 'check_for_update');
  await checkLayout(page, 'models tab');
  await shoot(page, 'models');

  await emitEvent(page, 'model-download-progress', progress({ percent: 67, downloaded_formatted: '1023.9 MB',
    total_formatted: '1.56 GB', speed_formatted: '1023.9 KB/s', eta_formatted: '59m 59s restantes' }));
  await checkLayout(page, 'active download panel');
  await page.locator('.featured').screenshot({ path: `${process.env.PARLIVO_SCREENSHOT_DIR ?? '../../build/screenshots'}/settings-panel-active.png` });

  await emitEvent(page, 'model-download-progress', progress({ status: 'error',
    error_message: 'Falha no download: o servidor respondeu 503 Service Unavailable depois de várias tentativas de retomada.' }));
  await checkLayout(page, 'error panel');
  await page.locator('.featured').screenshot({ path: `${process.env.PARLIVO_SCREENSHOT_DIR ?? '../../build/screenshots'}/settings-panel-error.png` });

  await emitEvent(page, 'model-download-progress', progress({ status: 'completed' }));
  await checkLayout(page, 'complete panel');
  await page.locator('.featured').screenshot({ path: `${process.env.PARLIVO_SCREENSHOT_DIR ?? '../../build/screenshots'}/settings-panel-complete.png` });

  await showTab(page, 'Atalho');
  await checkLayout(page, 'hotkey tab');
  await shoot(page, 'hotkey');

  await showTab(page, 'Áudio');
  await emitEvent(page, 'waveform-data', [0.2, 0.58, 0.31]);
  await checkLayout(page, 'audio tab');
  await shoot(page, 'audio');
  assert.deepEqual(page.pageErrors, []);
});

test('a failed save and a failed update from the tray fit the window', async () => {
  const page = await openPage(browser, 'settings.html', {
    answers: liveAnswers({
      check_for_update: { value: availableUpdate('0.10.12') },
      update_config: { error: 'Erro ao salvar: /home/usuario-com-nome-longo/.parlivo/config.json.tmp-Xa81Qz: No space left on device (os error 28)' },
    }),
  });
  await waitForInvocation(page, 'check_for_update');
  await emitEvent(page, 'update-status', { message: 'Baixando v0.10.12…', state: 'downloading' });
  await emitEvent(page, 'update-status', { message: 'Sem permissão para substituir o Parlivo em /opt/parlivo.', state: 'error' });
  await showTab(page, 'Áudio');
  await page.locator('#check-improve').click();
  await page.waitForFunction(() => !document.getElementById('save-error').hidden);
  await checkLayout(page, 'save error and update error');
  await shoot(page, 'failures');
  assert.deepEqual(page.pageErrors, []);
  await page.close();
});

test('the preview page fits the window', async () => {
  const page = await openPage(browser, 'settings.html', { api: false });
  await checkLayout(page, 'preview models tab');
  await shoot(page, 'preview');
});
