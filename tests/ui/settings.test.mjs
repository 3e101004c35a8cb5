// Behaviour of the settings page against a stub of the native API object.
import { describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  browser, test, waitUntil, openPage, invocations, emitEvent, answerPending, setAnswer, waitForInvocation, screenshot,
} from './harness.mjs';
import { catalog, config, updateStatus, availableUpdate, progress, liveAnswers } from './settings-fixtures.mjs';

const text = (page, id) => page.locator(`#${id}`).textContent();
const isHidden = (page, id) => page.evaluate((name) => document.getElementById(name).hidden, id);
const isDisabled = (page, id) => page.evaluate((name) => document.getElementById(name).disabled, id);
const isChecked = (page, id) => page.evaluate((name) => document.getElementById(name).checked, id);

async function sentConfigs(page) {
  return (await invocations(page)).filter((c) => c.command === 'update_config').map((c) => c.args.config);
}

async function lastSent(page) {
  const sent = await sentConfigs(page);
  assert.ok(sent.length > 0, 'no configuration was sent');
  return sent.at(-1);
}

async function visiblePanel(page) {
  return page.evaluate(() => ['download-idle-wrap', 'download-active-panel', 'download-complete-panel', 'download-error-panel']
    .filter((id) => !document.getElementById(id).hidden));
}

async function gridNames(page) {
  return page.locator('#catalog-grid .model-name').allTextContents();
}

// Opens the page with every load answer given, and waits until the catalogue is drawn.
async function openLive(answers = {}) {
  const page = await openPage(browser, 'settings.html', { answers: liveAnswers(answers) });
  await waitForInvocation(page, 'check_for_update');
  return page;
}

const showTab = (page, label) => page.locator('.tab', { hasText: label }).click();
const modelCard = (page, name) => page.locator('#catalog-grid .model-card', { has: page.locator(`.model-name:text-is("${name}")`) });

const primaryChip = (page, lang) => page.locator(`#primary-langs .chip[data-lang="${lang}"]`);
const secondaryChip = (page, lang) => page.locator(`#secondary-langs .chip[data-lang="${lang}"]`);

// A page on Playwright's fake clock, whose time moves only when the test runs it.
const openPaused = (options) => openPage(browser, 'settings.html', { ...options, clock: true });

describe('loading', () => {
  test('invokes the six load commands at once and listens to the four events', async () => {
    const page = await openPage(browser, 'settings.html');
    await waitForInvocation(page, 'check_for_update');
    const calls = await invocations(page);
    assert.deepEqual(calls.map((c) => c.command).sort(),
      ['check_for_update', 'get_app_version', 'get_config', 'get_inference_backend', 'get_model_catalog',
        'get_models_folder']);
    assert.deepEqual(calls.find((c) => c.command === 'check_for_update').args, { force: false });
    const events = await page.evaluate(() => [...window.__stub.listeners.keys()].sort());
    assert.deepEqual(events, ['model-download-progress', 'update-check', 'update-status', 'waveform-data']);
    assert.equal(await text(page, 'version-badge'), '…');
    assert.deepEqual(page.pageErrors, []);
  });

  for (const order of [['get_config', 'get_model_catalog'], ['get_model_catalog', 'get_config']]) {
    test(`shows the same featured model when ${order[0]} answers first`, async () => {
      const page = await openPage(browser, 'settings.html');
      await waitForInvocation(page, 'check_for_update');
      const answers = {
        get_config: { value: config({ preferred_model_id: 'whisper-small' }) },
        get_model_catalog: { value: catalog() },
      };
      for (const command of order) assert.ok(await answerPending(page, command, answers[command]));
      assert.equal(await text(page, 'rec-name'), 'Whisper Small');
      assert.equal(await text(page, 'catalog-sub'),
        'Você escolheu este modelo. Para esta língua e esta máquina, a recomendação é Whisper Large v3 Turbo.');
      assert.equal((await gridNames(page)).length, 8);
      assert.ok((await gridNames(page)).includes('Whisper Large v3 Turbo'));
    });
  }

  test('fills the badges from the back end and version answers, then from an update status', async () => {
    const page = await openLive();
    assert.equal(await text(page, 'badge-accel'), 'Aceleração CPU + OpenBLAS');
    assert.equal(await text(page, 'version-badge'), 'v0.3.2');
    await emitEvent(page, 'update-check', updateStatus({ current_version: '0.3.9' }));
    assert.equal(await text(page, 'version-badge'), 'v0.3.9');
  });

  test('names the models folder the native side answers, as text; a failed query keeps the default', async () => {
    const note = (page) => page.locator('#download-idle-wrap .panel-note').textContent();
    let page = await openLive({ get_models_folder: { value: '/srv/dados <b>parlivo</b>/models/' } });
    assert.equal(await note(page), '100% offline. O modelo é armazenado em /srv/dados <b>parlivo</b>/models/');
    await page.locator('#download-idle-wrap').scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-models-folder');
    page = await openLive({ get_models_folder: { error: 'x' } });
    assert.equal(await note(page), '100% offline. O modelo é armazenado em ~/.parlivo/models/');
  });

  test('badge queries that fail leave their load texts', async () => {
    const page = await openLive({
      get_inference_backend: { error: 'x' }, get_app_version: { error: 'y' }, check_for_update: { error: 'z' },
    });
    assert.equal(await text(page, 'badge-accel'), 'Aceleração GPU');
    assert.equal(await text(page, 'version-badge'), '…');
  });

  test('fills the controls from the stored configuration', async () => {
    const page = await openLive({
      get_config: {
        value: config({
          mode: 'toggle', shortcut: 'F8', auto_paste: false, show_overlay: false, spoken_punctuation: 'yes',
          improve_phrasing: true, word_replacements: [{ from: 'parlibo', to: 'Parlivo' }, { from: 'gh', to: '' }],
        }),
      },
    });
    assert.equal(await page.locator('#select-shortcut').inputValue(), 'F8');
    assert.equal(await isChecked(page, 'check-autopaste'), false);
    assert.equal(await isChecked(page, 'check-overlay'), false);
    assert.equal(await isChecked(page, 'check-spoken-punct'), true, 'a non-boolean spoken punctuation counts as on');
    assert.equal(await isChecked(page, 'check-improve'), true);
    assert.equal(await page.locator('#textarea-replacements').inputValue(), 'parlibo => Parlivo\ngh => ');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.mode-card.active')].map((c) => c.id)),
      ['card-toggle']);
    assert.equal(await sentConfigs(page).then((s) => s.length), 0, 'loading sends nothing');
  });

  const autoDetectCases = [
    { stored: { auto_detect_language: false }, checked: false, disabled: false },
    { stored: { auto_detect_language: true }, checked: true, disabled: false },
    { stored: { auto_detect_language: null }, checked: false, disabled: false },
    { stored: { language: 'multi', auto_detect_language: false }, checked: true, disabled: true },
    { stored: { secondary_language: 'en', auto_detect_language: false }, checked: true, disabled: true },
    { stored: { secondary_language: 'pt', auto_detect_language: false }, checked: false, disabled: false },
  ];
  for (const { stored, checked, disabled } of autoDetectCases) {
    test(`auto-detect switch for ${JSON.stringify(stored)}`, async () => {
      const page = await openLive({ get_config: { value: config(stored) } });
      assert.equal(await isChecked(page, 'check-auto-lang'), checked);
      assert.equal(await isDisabled(page, 'check-auto-lang'), disabled);
    });
  }

  test('a stored secondary equal to the primary, or with the primary "multi", is cleared', async () => {
    for (const stored of [{ language: 'en', secondary_language: 'en' }, { language: 'multi', secondary_language: 'en' }]) {
      const page = await openLive({ get_config: { value: config(stored) } });
      await showTab(page, 'Áudio');
      await page.locator('#check-spoken-punct').click();
      assert.equal((await lastSent(page)).secondary_language, '');
      await page.close();
    }
  });
});

describe('languages', () => {
  test('primary "multi" hides the secondary section and forces auto-detect on', async () => {
    const page = await openLive({ get_config: { value: config({ secondary_language: 'en' }) } });
    await primaryChip(page, 'multi').click();
    assert.equal(await isHidden(page, 'secondary-lang-section'), true);
    assert.equal(await isChecked(page, 'check-auto-lang'), true);
    assert.equal(await isDisabled(page, 'check-auto-lang'), true);
    const sent = await lastSent(page);
    assert.equal(sent.language, 'multi');
    assert.equal(sent.secondary_language, '');
    assert.equal(sent.auto_detect_language, true);
    await primaryChip(page, 'pt').click();
    assert.equal(await isHidden(page, 'secondary-lang-section'), false);
    assert.equal(await isDisabled(page, 'check-auto-lang'), false);
    assert.equal(await isChecked(page, 'check-auto-lang'), true, 'the switch keeps its state');
  });

  test('the secondary chip of the primary is disabled and the current one marked', async () => {
    const page = await openLive();
    const marks = () => page.evaluate(() => [...document.querySelectorAll('#secondary-langs .chip')]
      .map((c) => `${c.dataset.lang}:${c.disabled ? 'off' : 'on'}:${c.classList.contains('active') ? 'marked' : ''}`));
    assert.deepEqual(await marks(), [':on:marked', 'pt:off:', 'en:on:', 'es:on:', 'fr:on:', 'de:on:']);
    await primaryChip(page, 'en').click();
    assert.deepEqual(await marks(), [':on:marked', 'pt:on:', 'en:off:', 'es:on:', 'fr:on:', 'de:on:']);
  });

  test('choosing a secondary forces auto-detect and drops an English-only preferred model', async () => {
    const page = await openLive({ get_config: { value: config({ language: 'en', preferred_model_id: 'whisper-base-en' }) } });
    assert.equal(await text(page, 'rec-name'), 'Whisper Base inglês');
    await secondaryChip(page, 'pt').click();
    assert.equal(await isChecked(page, 'check-auto-lang'), true);
    assert.equal(await isDisabled(page, 'check-auto-lang'), true);
    const sent = await lastSent(page);
    assert.equal(sent.secondary_language, 'pt');
    assert.equal(sent.auto_detect_language, true);
    assert.equal(sent.preferred_model_id, '');
    assert.equal(await text(page, 'rec-name'), 'Whisper Large v3 Turbo', 'the multilingual recommendation');
    await secondaryChip(page, '').click();
    assert.equal((await lastSent(page)).secondary_language, '');
    assert.equal(await isDisabled(page, 'check-auto-lang'), false);
  });

  test('a click on a disabled secondary chip changes nothing', async () => {
    const page = await openLive();
    await secondaryChip(page, 'pt').click({ force: true });
    assert.equal((await sentConfigs(page)).length, 0);
  });

  const recommendations = [
    { primary: 'es', featured: 'Whisper Large v3 Turbo' },
    { primary: 'de', featured: 'Whisper Large v3 Turbo' },
    { primary: 'en', featured: 'Whisper Small inglês' },
    { primary: 'multi', featured: 'Whisper Large v3 Turbo' },
  ];
  for (const { primary, featured } of recommendations) {
    test(`primary "${primary}" with auto-detect off features ${featured}`, async () => {
      const page = await openLive();
      await primaryChip(page, primary).click();
      assert.equal(await text(page, 'rec-name'), featured);
      assert.equal((await lastSent(page)).language, primary);
    });
  }

  test('turning auto-detect on makes the effective language "multi"', async () => {
    const page = await openLive({ get_config: { value: config({ language: 'en', preferred_model_id: 'parakeet-ctc-0.6b' }) } });
    assert.equal(await text(page, 'rec-name'), 'Parakeet CTC 0.6B inglês');
    await page.locator('#check-auto-lang').click();
    assert.equal(await text(page, 'rec-name'), 'Whisper Large v3 Turbo');
    const sent = await lastSent(page);
    assert.equal(sent.auto_detect_language, true);
    assert.equal(sent.preferred_model_id, '');
  });

  test('the record sent carries the fields the page does not show unchanged', async () => {
    const page = await openLive();
    await primaryChip(page, 'fr').click();
    assert.deepEqual(await lastSent(page), config({ language: 'fr' }));
  });
});

describe('model choice', () => {
  test('choosing a card makes it featured; choosing the automatic model sends ""', async () => {
    const page = await openLive();
    assert.equal(await text(page, 'rec-name'), 'Whisper Large v3 Turbo');
    assert.equal(await text(page, 'catalog-sub'), 'Recomendado para português e para várias línguas numa máquina folgada.');
    assert.equal(await text(page, 'rec-tag'), 'Multilíngue');
    assert.equal(await text(page, 'rec-size'), '~1600 MB');
    assert.equal(await text(page, 'rec-ram'), '~1,5 GB RAM');
    assert.equal(await text(page, 'rec-desc'), 'A melhor pontuação e o melhor português, e também cobre outras línguas. '
      + 'Cerca de 1,6 GB e mais lento que o Small. Numa máquina com pouca memória o Small responde melhor.');
    assert.equal(await text(page, 'rec-status-text'), 'Não Baixado');
    assert.deepEqual(await gridNames(page), ['Whisper Small', 'Whisper Small inglês', 'Whisper Base inglês', 'Whisper Base',
      'Whisper Tiny', 'Parakeet CTC 0.6B inglês', 'Parakeet TDT 0.6B v3', 'Fluid Speech Pro']);
    const first = page.locator('#catalog-grid .model-card').first();
    assert.equal(await first.getAttribute('title'), 'Usar este modelo');
    assert.equal(await first.locator('.model-meta').textContent(),
      'Tamanho: ~466 MB • Recomendado para português e para várias línguas quando a memória é curta.');

    await modelCard(page, 'Whisper Tiny').click();
    assert.equal(await text(page, 'rec-name'), 'Whisper Tiny');
    assert.equal((await lastSent(page)).preferred_model_id, 'whisper-tiny');
    assert.match(await text(page, 'catalog-sub'), /a recomendação é Whisper Large v3 Turbo\.$/);
    assert.equal((await gridNames(page))[0], 'Whisper Large v3 Turbo');

    await modelCard(page, 'Whisper Large v3 Turbo').click();
    assert.equal(await text(page, 'rec-name'), 'Whisper Large v3 Turbo');
    assert.equal((await lastSent(page)).preferred_model_id, '');
  });

  test('a downloaded featured model shows the complete panel', async () => {
    const models = catalog();
    models[0].is_downloaded = true;
    const page = await openLive({ get_model_catalog: { value: models } });
    assert.deepEqual(await visiblePanel(page), ['download-complete-panel']);
    assert.equal(await text(page, 'rec-status-text'), '✓ Instalado');
  });

  test('catalogue texts are shown as text, never as markup', async () => {
    const models = catalog();
    models[1].display_name = '<img src=x onerror="window.__owned=1">Small & co';
    models[1].disadvantages = '<b>bold</b>';
    models[0].display_name = '<i>Turbo</i>';
    const page = await openLive({ get_model_catalog: { value: models } });
    assert.equal(await page.locator('#catalog-grid img, #catalog-grid b, #rec-name i').count(), 0);
    assert.equal((await gridNames(page))[0], '<img src=x onerror="window.__owned=1">Small & co');
    assert.match(await page.locator('#catalog-grid .model-desc').first().textContent(), /<b>bold<\/b>$/);
    assert.equal(await text(page, 'rec-name'), '<i>Turbo</i>');
    assert.equal(await page.evaluate(() => window.__owned), undefined);
  });

  test('an empty or absent catalogue keeps the load texts', async () => {
    for (const value of [[], null]) {
      const page = await openLive({ get_model_catalog: { value } });
      assert.match(await text(page, 'catalog-sub'), /^Escolha o principal/);
      assert.equal(await text(page, 'rec-tag'), '⭐ RECOMENDADO PARA VOCÊ');
      assert.equal((await gridNames(page)).length, 0);
      await page.locator('#btn-start-download').click();
      assert.equal((await invocations(page)).filter((c) => c.command === 'download_model').length, 0);
      await page.close();
    }
  });
});

describe('downloads', () => {
  async function openDownloading() {
    const page = await openLive();
    await page.locator('#btn-start-download').click();
    return page;
  }

  test('the download button starts the featured model and shows the active panel', async () => {
    const page = await openDownloading();
    const call = (await invocations(page)).find((c) => c.command === 'download_model');
    assert.deepEqual(call.args, {
      url: 'https://models.example.test/whisper/resolve/main/ggml-large-v3-turbo.bin', filename: 'ggml-large-v3-turbo.bin',
    });
    assert.deepEqual(await visiblePanel(page), ['download-active-panel']);
    assert.equal(await text(page, 'dl-percentage'), '0%');
    assert.equal(await text(page, 'dl-bytes'), '0 MB / ~1600 MB');
    assert.equal(await text(page, 'dl-speed'), 'Iniciando conexão...');
    assert.equal(await text(page, 'dl-eta'), 'Calculando...');
    assert.equal(await text(page, 'rec-status-text'), 'Baixando...');
    assert.equal(await isDisabled(page, 'btn-start-download'), true);
    assert.equal(await isDisabled(page, 'btn-retry-download'), true);

    await emitEvent(page, 'model-download-progress', progress());
    assert.equal(await text(page, 'dl-percentage'), '42%');
    assert.equal(await page.locator('#dl-fill').evaluate((e) => e.style.width), '42%');
    assert.equal(await text(page, 'dl-bytes'), '672.0 MB / 1.56 GB');
    assert.equal(await text(page, 'dl-speed'), '⚡ 12.5 MB/s');
    assert.equal(await text(page, 'dl-eta'), '⏱️ 1m 18s restantes');

    await emitEvent(page, 'model-download-progress', progress({ status: 'completed', percent: 100 }));
    assert.deepEqual(await visiblePanel(page), ['download-complete-panel']);
    assert.equal(await text(page, 'rec-status-text'), '✓ Instalado');
    assert.equal(await page.locator('#rec-status-chip').evaluate((e) => e.classList.contains('installed')), true);
    assert.equal(await isDisabled(page, 'btn-start-download'), false);
  });

  test('a second click while downloading starts nothing', async () => {
    const page = await openDownloading();
    await page.evaluate(() => document.getElementById('btn-start-download').click());
    await page.evaluate(() => document.getElementById('btn-retry-download').click());
    assert.equal((await invocations(page)).filter((c) => c.command === 'download_model').length, 1);
  });

  test('a progress event for a name outside the catalogue updates the featured panel', async () => {
    const page = await openLive();
    await emitEvent(page, 'model-download-progress', progress({ filename: 'something-else.bin', percent: 7 }));
    assert.deepEqual(await visiblePanel(page), ['download-active-panel']);
    assert.equal(await text(page, 'dl-percentage'), '7%');
  });

  test('a progress event for another catalogue model is ignored, its completion marks it', async () => {
    const page = await openLive();
    await emitEvent(page, 'model-download-progress', progress({ filename: 'ggml-small.bin' }));
    assert.deepEqual(await visiblePanel(page), ['download-idle-wrap']);
    await emitEvent(page, 'model-download-progress', progress({ filename: 'ggml-small.bin', status: 'completed' }));
    assert.deepEqual(await visiblePanel(page), ['download-idle-wrap']);
    await modelCard(page, 'Whisper Small').click();
    assert.deepEqual(await visiblePanel(page), ['download-complete-panel']);
  });

  test('an error event without a message shows the connection text; retry starts again', async () => {
    const page = await openDownloading();
    await emitEvent(page, 'model-download-progress', progress({ status: 'error', percent: 0, error_message: '' }));
    assert.deepEqual(await visiblePanel(page), ['download-error-panel']);
    assert.equal(await text(page, 'dl-error-msg'), 'Falha de conexão com o servidor de modelos.');
    assert.equal(await text(page, 'rec-status-text'), 'Não Baixado', 'the chip no longer says it downloads');
    assert.equal(await isDisabled(page, 'btn-retry-download'), false);
    await emitEvent(page, 'model-download-progress', progress({ status: 'error', error_message: null }));
    assert.equal(await text(page, 'dl-error-msg'), 'Falha de conexão com o servidor de modelos.');
    await emitEvent(page, 'model-download-progress', progress({ status: 'error', error_message: 'HTTP 404' }));
    assert.equal(await text(page, 'dl-error-msg'), 'HTTP 404');
    await page.locator('#btn-retry-download').click();
    assert.equal((await invocations(page)).filter((c) => c.command === 'download_model').length, 2);
    assert.deepEqual(await visiblePanel(page), ['download-active-panel']);
  });

  // Whether the element lies wholly inside the visible part of the scrolling pane.
  // Within half a pixel: the pane scrolls by whole pixels, and a box of the font's fractional
  // height may end a fraction past its edge.
  const inView = (page, id) => page.evaluate((name) => {
    const box = document.getElementById(name).getBoundingClientRect();
    const pane = document.querySelector('.content').getBoundingClientRect();
    return box.height > 0 && box.top >= pane.top - 0.5 && box.bottom <= pane.bottom + 0.5;
  }, id);

  const failures = [
    { how: 'an error event', fail: (page) => emitEvent(page, 'model-download-progress', progress({ status: 'error', error_message: 'HTTP 503' })) },
    { how: 'a rejected command', fail: (page) => answerPending(page, 'download_model', { error: 'HTTP 503' }) },
  ];
  for (const { how, fail } of failures) {
    test(`after ${how} the chip says the model is not on disk and the failure is in view`, async () => {
      const page = await openDownloading();
      assert.equal(await text(page, 'rec-status-text'), 'Baixando...');
      // Meanwhile the user reads the top of the tab, where the panel is below the window's edge.
      await page.evaluate(() => { document.querySelector('.content').scrollTop = 0; });
      assert.equal(await inView(page, 'download-error-panel'), false);
      await fail(page);
      assert.deepEqual(await visiblePanel(page), ['download-error-panel']);
      assert.equal(await text(page, 'dl-error-msg'), 'HTTP 503');
      assert.equal(await text(page, 'rec-status-text'), 'Não Baixado');
      assert.equal(await page.locator('#rec-status-chip').evaluate((e) => e.classList.contains('installed')), false);
      assert.equal(await inView(page, 'download-error-panel'), true);
      await screenshot(page, `settings-download-failed-${how.replaceAll(' ', '-')}`);
    });
  }

  test('a failed download of a model already on disk leaves the chip installed', async () => {
    const models = catalog();
    models[0].is_downloaded = true;
    const page = await openLive({ get_model_catalog: { value: models } });
    assert.equal(await text(page, 'rec-status-text'), '✓ Instalado');
    await emitEvent(page, 'model-download-progress', progress({ status: 'error', error_message: 'HTTP 503' }));
    assert.deepEqual(await visiblePanel(page), ['download-error-panel']);
    assert.equal(await text(page, 'rec-status-text'), '✓ Instalado');
    assert.equal(await page.locator('#rec-status-chip').evaluate((e) => e.classList.contains('installed')), true);
  });

  const rejections = [
    { error: 'Espaço insuficiente no disco.', shown: 'Espaço insuficiente no disco.' },
    { error: { message: 'rede caiu' }, shown: 'rede caiu' },
    { error: 17, shown: '17' },
  ];
  for (const { error, shown } of rejections) {
    test(`a rejected download (${JSON.stringify(error)}) shows "${shown}"`, async () => {
      const page = await openDownloading();
      assert.ok(await answerPending(page, 'download_model', { error }));
      assert.deepEqual(await visiblePanel(page), ['download-error-panel']);
      assert.equal(await text(page, 'dl-error-msg'), shown);
      assert.equal(await isDisabled(page, 'btn-retry-download'), false);
    });
  }

  test('the resolved command completes the panel even without a completion event', async () => {
    const page = await openDownloading();
    assert.ok(await answerPending(page, 'download_model', { value: '/data/models/ggml-large-v3-turbo.bin' }));
    assert.deepEqual(await visiblePanel(page), ['download-complete-panel']);
    assert.equal(await isDisabled(page, 'btn-start-download'), false);
  });

  test('a language change during a download shows the new model idle, with the button disabled', async () => {
    const page = await openDownloading();
    await primaryChip(page, 'en').click();
    assert.equal(await text(page, 'rec-name'), 'Whisper Small inglês');
    assert.deepEqual(await visiblePanel(page), ['download-idle-wrap']);
    assert.equal(await isDisabled(page, 'btn-start-download'), true);
    await primaryChip(page, 'pt').click();
    assert.deepEqual(await visiblePanel(page), ['download-idle-wrap']);
    await emitEvent(page, 'model-download-progress', progress({ percent: 50 }));
    assert.deepEqual(await visiblePanel(page), ['download-active-panel']);
  });

  test('a download that ends while another model is featured marks its entry and frees the buttons', async () => {
    const page = await openDownloading();
    await primaryChip(page, 'en').click();
    await emitEvent(page, 'model-download-progress', progress({ status: 'completed', percent: 100 }));
    assert.deepEqual(await visiblePanel(page), ['download-idle-wrap'], 'the English model is not downloaded');
    assert.equal(await isDisabled(page, 'btn-start-download'), false);
    await primaryChip(page, 'pt').click();
    assert.deepEqual(await visiblePanel(page), ['download-complete-panel']);
  });

  test('deleting asks first, then removes the file and shows the idle panel', async () => {
    const models = catalog();
    models[0].is_downloaded = true;
    const page = await openLive({ get_model_catalog: { value: models } });
    const messages = [];
    page.on('dialog', (dialog) => {
      messages.push(dialog.message());
      return messages.length === 1 ? dialog.dismiss() : dialog.accept();
    });
    await page.locator('#btn-delete-model').click();
    assert.equal((await invocations(page)).filter((c) => c.command === 'delete_model_file').length, 0);
    assert.deepEqual(await visiblePanel(page), ['download-complete-panel']);
    await page.locator('#btn-delete-model').click();
    assert.deepEqual(messages, Array(2).fill(
      'Deseja excluir o arquivo do modelo Whisper Large v3 Turbo para liberar espaço em disco?'));
    const call = (await invocations(page)).find((c) => c.command === 'delete_model_file');
    assert.deepEqual(call.args, { filename: 'ggml-large-v3-turbo.bin' });
    assert.deepEqual(await visiblePanel(page), ['download-complete-panel'], 'nothing changes before the answer');
    assert.ok(await answerPending(page, 'delete_model_file', { value: null }));
    assert.deepEqual(await visiblePanel(page), ['download-idle-wrap']);
    assert.equal(await text(page, 'rec-status-text'), 'Não Baixado');
  });

  test('a failed deletion changes nothing', async () => {
    const models = catalog();
    models[0].is_downloaded = true;
    const page = await openLive({ get_model_catalog: { value: models }, delete_model_file: { error: 'Erro ao excluir modelo: ocupado' } });
    page.on('dialog', (dialog) => dialog.accept());
    await page.locator('#btn-delete-model').click();
    await waitForInvocation(page, 'delete_model_file');
    assert.deepEqual(await visiblePanel(page), ['download-complete-panel']);
    assert.equal(await text(page, 'rec-status-text'), '✓ Instalado');
  });
});

describe('disk scan', () => {
  test('shows progress, then the count, and hides the count 8 s later', async () => {
    const page = await openPaused({ answers: liveAnswers() });
    await waitUntil(() => page.evaluate(() => window.__stub.calls.length >= 5), 'the load commands');
    await setAnswer(page, 'get_model_catalog', { value: catalog().map((e, i) => ({ ...e, is_downloaded: i === 0 })) });
    await page.locator('#btn-rescan-models').click();
    assert.equal(await text(page, 'btn-rescan-models'), '⏳ Varrendo disco...');
    assert.equal(await isDisabled(page, 'btn-rescan-models'), true);
    assert.equal(await isHidden(page, 'rescan-feedback'), false);
    assert.equal(await text(page, 'rescan-feedback'), 'Varrendo pastas do usuário e caches em busca de modelos...');
    const scan = (await invocations(page)).find((c) => c.command === 'scan_for_models');
    assert.deepEqual(scan.args, { customFolder: null });
    assert.ok(await answerPending(page, 'scan_for_models', { value: { scanned_roots: [], discovered_models: [], total_found: 3 } }));
    await waitUntil(async () => (await text(page, 'btn-rescan-models')) === '🔍 Varrer Disco por Modelos', 'the scan to end');
    assert.equal(await text(page, 'rescan-feedback'), 'Varredura concluída: 3 modelo(s) compatível(is) encontrado(s).');
    assert.equal(await isDisabled(page, 'btn-rescan-models'), false);
    assert.deepEqual(await visiblePanel(page), ['download-complete-panel'], 'the new catalogue is shown');
    await page.clock.runFor(7999);
    assert.equal(await isHidden(page, 'rescan-feedback'), false);
    await page.clock.runFor(1);
    assert.equal(await isHidden(page, 'rescan-feedback'), true);
  });

  test('a report without a count counts 0', async () => {
    const page = await openLive({ scan_for_models: { value: {} } });
    await page.locator('#btn-rescan-models').click();
    await waitUntil(async () => /concluída/.test(await text(page, 'rescan-feedback')), 'the scan to end');
    assert.equal(await text(page, 'rescan-feedback'), 'Varredura concluída: 0 modelo(s) compatível(is) encontrado(s).');
  });

  for (const failing of ['scan_for_models', 'get_model_catalog']) {
    test(`a failure of ${failing} stays on the feedback line`, async () => {
      const page = await openPaused({ answers: liveAnswers() });
      await waitUntil(() => page.evaluate(() => window.__stub.calls.length >= 5), 'the load commands');
      await setAnswer(page, 'scan_for_models', failing === 'scan_for_models'
        ? { error: 'Falha na varredura de modelos: disco' } : { value: { total_found: 1 } });
      if (failing === 'get_model_catalog') await setAnswer(page, 'get_model_catalog', { error: 'catálogo indisponível' });
      await page.locator('#btn-rescan-models').click();
      await waitUntil(async () => (await text(page, 'btn-rescan-models')) === '🔍 Varrer Disco por Modelos', 'the scan to end');
      const expected = failing === 'scan_for_models'
        ? 'Falha na varredura: Falha na varredura de modelos: disco' : 'Falha na varredura: catálogo indisponível';
      assert.equal(await text(page, 'rescan-feedback'), expected);
      await page.clock.runFor(20000);
      assert.equal(await isHidden(page, 'rescan-feedback'), false);
    });
  }
});

describe('dictionary', () => {
  const parsing = [
    { line: 'parlibo => Parlivo', rules: [{ from: 'parlibo', to: 'Parlivo' }] },
    { line: 'a => b => c', rules: [{ from: 'a', to: 'b => c' }] },
    { line: '  git hub   =   GitHub  ', rules: [{ from: 'git hub', to: 'GitHub' }] },
    { line: 'x = y => z', rules: [{ from: 'x = y', to: 'z' }] },
    { line: 'apagar =>', rules: [{ from: 'apagar', to: '' }] },
    { line: '=> nada', rules: [] },
    { line: '= nada', rules: [] },
    { line: '# parlibo => Parlivo', rules: [] },
    { line: 'sem seta', rules: [] },
    { line: '   ', rules: [] },
    { line: 'a=>b\n\n# c\nd = e\r\nf => g', rules: [{ from: 'a', to: 'b' }, { from: 'd', to: 'e' }, { from: 'f', to: 'g' }] },
  ];
  test('lines become replacement rules', async () => {
    const page = await openLive();
    await showTab(page, 'Áudio');
    const area = page.locator('#textarea-replacements');
    for (const { line, rules } of parsing) {
      await area.fill(line);
      await area.dispatchEvent('change');
      assert.deepEqual((await lastSent(page)).word_replacements, rules, JSON.stringify(line));
    }
  });

  test('typing sends once 400 ms after the last key, and once more on leaving the field', async () => {
    const page = await openPaused({ answers: liveAnswers() });
    await waitUntil(() => page.evaluate(() => window.__stub.calls.length >= 5), 'the load commands');
    await showTab(page, 'Áudio');
    const area = page.locator('#textarea-replacements');
    await area.focus();
    for (const key of 'ab=>c') {
      await page.keyboard.type(key);
      await page.clock.runFor(300);
    }
    assert.equal((await sentConfigs(page)).length, 0);
    await page.clock.runFor(99);
    assert.equal((await sentConfigs(page)).length, 0);
    await page.clock.runFor(1);
    assert.equal((await sentConfigs(page)).length, 1);
    assert.deepEqual((await lastSent(page)).word_replacements, [{ from: 'ab', to: 'c' }]);
    await page.clock.runFor(5000);
    assert.equal((await sentConfigs(page)).length, 1);
    await page.locator('#check-improve').focus();
    assert.equal((await sentConfigs(page)).length, 2);
  });
});

describe('other settings', () => {
  test('mode cards, key selector and switches each send the whole record', async () => {
    const page = await openLive();
    await showTab(page, 'Atalho');
    await page.locator('#card-toggle').click();
    assert.equal((await lastSent(page)).mode, 'toggle');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.mode-card.active')].map((c) => c.id)),
      ['card-toggle']);
    await page.locator('#select-shortcut').selectOption('MetaRight');
    assert.equal((await lastSent(page)).shortcut, 'MetaRight');
    await page.locator('#card-ptt').click();
    assert.equal((await lastSent(page)).mode, 'push-to-talk');
    await showTab(page, 'Áudio');
    const switches = [['check-autopaste', 'auto_paste', false], ['check-overlay', 'show_overlay', false],
      ['check-spoken-punct', 'spoken_punctuation', false], ['check-improve', 'improve_phrasing', true]];
    for (const [id, field, value] of switches) {
      await page.locator(`#${id}`).click();
      assert.equal((await lastSent(page))[field], value, field);
    }
    assert.deepEqual(await lastSent(page), config({
      mode: 'push-to-talk', shortcut: 'MetaRight', auto_paste: false, show_overlay: false, spoken_punctuation: false,
      improve_phrasing: true,
    }));
    assert.equal((await sentConfigs(page)).length, 7);
  });

  test('a failed save does not stop the next change from going out', async () => {
    const page = await openLive({ update_config: { error: 'Erro ao salvar: disco cheio' } });
    await primaryChip(page, 'en').click();
    await primaryChip(page, 'de').click();
    assert.equal((await sentConfigs(page)).length, 2);
    assert.deepEqual(page.pageErrors, []);
  });

  test('tabs: one active tab and pane at a time', async () => {
    const page = await openLive();
    const active = () => page.evaluate(() => [...document.querySelectorAll('.tab.active, .pane.active')]
      .map((e) => e.id || e.textContent));
    assert.deepEqual(await active(), ['Modelos & Idiomas', 'tab-models']);
    await showTab(page, 'Áudio');
    assert.deepEqual(await active(), ['Áudio & Preferências', 'tab-audio']);
    await showTab(page, 'Atalho');
    assert.deepEqual(await active(), ['Atalho & Acionamento', 'tab-hotkey']);
  });
});

describe('failed saves', () => {
  // The file was not written, but the change already took effect in memory.
  const DISK = 'Erro ao salvar: /home/user/.parlivo/config.json: Is a directory';
  const UNSAVED = 'A alteração já vale, mas não foi salva: ela se perde quando o Parlivo reiniciar.';
  // A refusal that changed nothing.
  const REFUSED = 'Erro ao acessar configuração: bloqueio perdido';
  const activeChip = (page, container) => page.evaluate((id) => document.querySelector(`#${id} .chip.active`)?.dataset.lang, container);
  const saveError = async (page) => ({ hidden: await isHidden(page, 'save-error'), text: await text(page, 'save-error') });

  const controls = [
    { what: 'the paste switch', tab: 'Áudio', change: (page) => page.locator('#check-autopaste').click(),
      shown: (page) => isChecked(page, 'check-autopaste'), saved: true, changed: false },
    { what: 'a switch', tab: 'Áudio', change: (page) => page.locator('#check-improve').click(),
      shown: (page) => isChecked(page, 'check-improve'), saved: false, changed: true },
    { what: 'the key selector', tab: 'Atalho', change: (page) => page.locator('#select-shortcut').selectOption('F8'),
      shown: (page) => page.locator('#select-shortcut').inputValue(), saved: 'AltGr', changed: 'F8' },
    { what: 'a mode card', tab: 'Atalho', change: (page) => page.locator('#card-toggle').click(),
      shown: (page) => page.evaluate(() => document.querySelector('.mode-card.active').dataset.mode), saved: 'push-to-talk',
      changed: 'toggle' },
    { what: 'a primary language', tab: 'Modelos', change: (page) => primaryChip(page, 'en').click(),
      shown: (page) => activeChip(page, 'primary-langs'), saved: 'pt', changed: 'en' },
    { what: 'a secondary language', tab: 'Modelos', change: (page) => secondaryChip(page, 'en').click(),
      shown: async (page) => [await activeChip(page, 'secondary-langs'), await isChecked(page, 'check-auto-lang'),
        await isDisabled(page, 'check-auto-lang')], saved: ['', false, false], changed: ['en', true, true] },
  ];
  const outcomes = [
    { refusal: DISK, keeps: true, line: UNSAVED },
    { refusal: REFUSED, keeps: false, line: REFUSED },
  ];
  for (const { what, tab, change, shown, saved, changed } of controls) {
    test(`${what}: a save that failed keeps the value in effect, a refusal goes back`, async (t) => {
      for (const { refusal, keeps, line } of outcomes) {
        await t.test(refusal, async () => {
          const page = await openLive({ update_config: { error: refusal } });
          await showTab(page, tab);
          await change(page);
          await waitUntil(async () => !(await isHidden(page, 'save-error')), 'the error line');
          assert.deepEqual(await shown(page), keeps ? changed : saved);
          assert.deepEqual(await saveError(page), { hidden: false, text: line });
          assert.deepEqual(page.pageErrors, []);
          if (keeps && what === 'the paste switch') await screenshot(page, 'settings-save-failed');
          await page.close();
        });
      }
    });
  }

  // The switch is on at load; the failure either leaves it off (in effect) or puts it back on.
  const laterSaves = [
    { how: 'not saved', error: DISK, line: UNSAVED, after: false },
    { how: 'refused without a text', error: { code: 5 }, line: 'Não foi possível salvar a alteração.', after: true },
  ];
  for (const { how, error, line, after } of laterSaves) {
    test(`a change ${how}: the next record carries what is in effect and a good save clears the line`, async () => {
      const page = await openLive({ update_config: { error } });
      await showTab(page, 'Áudio');
      await page.locator('#check-overlay').click();
      await waitUntil(async () => !(await isHidden(page, 'save-error')), 'the error line');
      assert.equal(await text(page, 'save-error'), line);
      assert.equal(await isChecked(page, 'check-overlay'), after);
      await setAnswer(page, 'update_config', { value: null });
      await page.locator('#check-improve').click();
      await waitUntil(async () => isHidden(page, 'save-error'), 'the error line to go');
      assert.equal(await isChecked(page, 'check-improve'), true);
      assert.equal(await isChecked(page, 'check-overlay'), after);
      assert.equal((await lastSent(page)).show_overlay, after);
      await page.close();
    });
  }

  test('answers in order: an older failure leaves the newer change to its own answer', async () => {
    const page = await openLive({ update_config: undefined });
    await showTab(page, 'Áudio');
    await page.locator('#check-improve').click();
    await page.locator('#check-autopaste').click();
    assert.ok(await answerPending(page, 'update_config', { error: REFUSED }));
    assert.deepEqual(await saveError(page), { hidden: false, text: REFUSED });
    // The newer record carries both changes and is still on its way: nothing goes back yet.
    assert.equal(await isChecked(page, 'check-improve'), true);
    assert.equal(await isChecked(page, 'check-autopaste'), false);
    assert.ok(await answerPending(page, 'update_config', { value: null }));
    assert.equal(await isHidden(page, 'save-error'), true);
    assert.equal(await isChecked(page, 'check-improve'), true);
    assert.equal(await isChecked(page, 'check-autopaste'), false);

    // A record that was taken but not written counts as in effect for a later refusal.
    await page.locator('#check-spoken-punct').click();
    assert.ok(await answerPending(page, 'update_config', { error: DISK }));
    assert.deepEqual(await saveError(page), { hidden: false, text: UNSAVED });

    // A newer refusal takes back only what is not in effect.
    await page.locator('#check-overlay').click();
    assert.ok(await answerPending(page, 'update_config', { error: REFUSED }));
    assert.equal(await isChecked(page, 'check-overlay'), true);
    assert.equal(await isChecked(page, 'check-spoken-punct'), false);
    assert.equal(await isChecked(page, 'check-improve'), true);
    assert.equal(await isChecked(page, 'check-autopaste'), false);
    await page.close();
  });

  test('the dictionary keeps what is being typed, and goes back once it is left', async () => {
    const saved = [{ from: 'parlibo', to: 'Parlivo' }];
    const page = await openLive({ get_config: { value: config({ word_replacements: saved }) }, update_config: { error: REFUSED } });
    await showTab(page, 'Áudio');
    const area = page.locator('#textarea-replacements');
    await area.focus();
    await area.fill('parlibo => Parlivo\ngit hub => GitHub');
    await area.dispatchEvent('input');
    await waitUntil(async () => !(await isHidden(page, 'save-error')), 'the error line');
    assert.equal(await area.inputValue(), 'parlibo => Parlivo\ngit hub => GitHub');
    await page.locator('#check-improve').focus();
    await waitUntil(async () => (await area.inputValue()) === 'parlibo => Parlivo', 'the saved rules');
    assert.deepEqual((await lastSent(page)).word_replacements, [{ from: 'parlibo', to: 'Parlivo' }, { from: 'git hub', to: 'GitHub' }]);
    await page.close();
  });

  test('a dictionary that is not saved keeps its rules after it is left', async () => {
    // On the paused clock only leaving the field sends.
    const page = await openPaused({ answers: liveAnswers({ update_config: { error: DISK } }) });
    await waitForInvocation(page, 'check_for_update');
    await showTab(page, 'Áudio');
    const area = page.locator('#textarea-replacements');
    await area.focus();
    await area.fill('git hub => GitHub');
    await page.locator('#check-improve').focus();
    await waitUntil(async () => (await text(page, 'save-error')) === UNSAVED, 'the error line');
    assert.equal((await sentConfigs(page)).length, 1);
    assert.equal(await area.inputValue(), 'git hub => GitHub');
    await page.close();
  });
});

describe('level meter', () => {
  const levels = [
    { payload: [0.16], width: '16%', label: 'Bom', color: 'rgb(16, 185, 129)' },
    { payload: [0.01, 0.15, 0.02], width: '15%', label: 'Silêncio', color: 'rgb(100, 116, 139)' },
    { payload: [0.76], width: '76%', label: 'Alto', color: 'rgb(239, 68, 68)' },
    { payload: [0.75], width: '75%', label: 'Bom', color: 'rgb(16, 185, 129)' },
    { payload: [1.0], width: '100%', label: 'Alto', color: 'rgb(239, 68, 68)' },
    { payload: [3.2, 0.1], width: '100%', label: 'Alto', color: 'rgb(239, 68, 68)' },
    { payload: [0], width: '0%', label: 'Silêncio', color: 'rgb(100, 116, 139)' },
  ];
  for (const { payload, width, label, color } of levels) {
    test(`${JSON.stringify(payload)} gives ${width} "${label}"`, async () => {
      const page = await openLive();
      await emitEvent(page, 'waveform-data', payload);
      assert.equal(await page.locator('#vu-fill').evaluate((e) => e.style.width), width);
      assert.equal(await text(page, 'vu-label'), label);
      assert.equal(await page.locator('#vu-label').evaluate((e) => getComputedStyle(e).color), color);
    });
  }

  test('other payloads are ignored', async () => {
    const page = await openLive();
    for (const payload of [[], null, { levels: [0.5] }, 'loud', ['x'], 0.5]) {
      await emitEvent(page, 'waveform-data', payload);
    }
    assert.equal(await text(page, 'vu-label'), 'Aguardando ditado');
    assert.equal(await page.locator('#vu-fill').evaluate((e) => e.style.width), '');
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('update card', () => {
  test('no update: status text only', async () => {
    const page = await openLive();
    assert.equal(await text(page, 'update-status-text'), 'Você já está na versão mais recente (0.3.2).');
    for (const id of ['btn-install-update', 'btn-open-release', 'btn-header-update']) assert.equal(await isHidden(page, id), true, id);
  });

  test('an available update shows the install, notes and header buttons', async () => {
    const page = await openLive({ check_for_update: { value: availableUpdate('0.4.0') } });
    assert.equal(await text(page, 'update-status-text'), 'Nova versão 0.4.0 disponível (você está em 0.3.2).');
    assert.equal(await isHidden(page, 'btn-install-update'), false);
    assert.equal(await text(page, 'btn-install-update'), 'Atualizar para v0.4.0');
    assert.equal(await isHidden(page, 'btn-open-release'), false);
    assert.equal(await isHidden(page, 'btn-header-update'), false);
    assert.equal(await text(page, 'header-update-label'), 'Atualizar v0.4.0');
    assert.equal(await page.locator('#btn-header-update').getAttribute('title'), 'Baixar e instalar atualização');
    await showTab(page, 'Áudio');
    await page.locator('#btn-open-release').click();
    await waitForInvocation(page, 'open_release_page');
    await emitEvent(page, 'update-check', { ...availableUpdate(''), message: undefined });
    assert.equal(await text(page, 'header-update-label'), 'Atualizar');
    assert.equal(await text(page, 'update-status-text'), '');
    await emitEvent(page, 'update-check', updateStatus());
    assert.equal(await isHidden(page, 'btn-header-update'), true);
    assert.equal(await isHidden(page, 'btn-install-update'), true);
    await emitEvent(page, 'update-check', null);
    assert.equal(await text(page, 'update-status-text'), 'Você já está na versão mais recente (0.3.2).');
  });

  for (const [error, shown] of [['Falha ao consultar: timeout', 'Falha ao consultar: timeout'],
    [{ code: 1 }, 'Não foi possível verificar atualizações agora.']]) {
    test(`a failing load-time check shows "${shown}"`, async () => {
      const page = await openLive({ check_for_update: { error } });
      assert.equal(await text(page, 'update-status-text'), shown);
    });
  }

  test('"Verificar agora" forces a check, with its busy state and failures', async () => {
    const page = await openLive();
    await setAnswer(page, 'check_for_update', undefined);
    await showTab(page, 'Áudio');
    await page.locator('#btn-check-update').click();
    assert.equal(await isDisabled(page, 'btn-check-update'), true);
    assert.equal(await text(page, 'btn-check-update'), 'Verificando…');
    const calls = (await invocations(page)).filter((c) => c.command === 'check_for_update');
    assert.deepEqual(calls.at(-1).args, { force: true });
    assert.ok(await answerPending(page, 'check_for_update', { value: availableUpdate('0.5.1') }));
    assert.equal(await isDisabled(page, 'btn-check-update'), false);
    assert.equal(await text(page, 'btn-check-update'), 'Verificar agora');
    assert.equal(await text(page, 'header-update-label'), 'Atualizar v0.5.1');
    for (const [error, shown] of [['sem rede', 'sem rede'], [{}, 'Falha ao verificar atualizações.']]) {
      await page.locator('#btn-check-update').click();
      assert.ok(await answerPending(page, 'check_for_update', { error }));
      assert.equal(await text(page, 'update-status-text'), shown);
      assert.equal(await isDisabled(page, 'btn-check-update'), false);
    }
  });

  test('installing: busy texts, then the result; a failure offers to try again', async () => {
    const page = await openLive({ check_for_update: { value: availableUpdate('0.4.0') } });
    await page.locator('#btn-header-update').click();
    assert.equal(await isDisabled(page, 'btn-header-update'), true);
    assert.equal(await isDisabled(page, 'btn-install-update'), true);
    assert.equal(await text(page, 'header-update-label'), 'Baixando…');
    assert.equal(await text(page, 'update-status-text'), 'Baixando atualização…');
    await emitEvent(page, 'update-status', { message: 'Reiniciando para instalar…', state: 'restarting' });
    assert.equal(await text(page, 'header-update-label'), 'Reiniciando…');
    assert.equal(await text(page, 'update-status-text'), 'Reiniciando para instalar…');
    assert.ok(await answerPending(page, 'install_update', { error: 'Download interrompido.' }));
    assert.equal(await text(page, 'update-status-text'), 'Download interrompido.');
    assert.equal(await text(page, 'header-update-label'), 'Tentar de novo');
    assert.equal(await isDisabled(page, 'btn-header-update'), false);
    assert.equal(await isDisabled(page, 'btn-install-update'), false);

    await showTab(page, 'Áudio');
    await page.locator('#btn-install-update').click();
    assert.ok(await answerPending(page, 'install_update', { error: 42 }));
    assert.equal(await text(page, 'update-status-text'), 'Falha ao instalar a atualização.');

    await page.locator('#btn-install-update').click();
    assert.ok(await answerPending(page, 'install_update', { value: updateStatus() }));
    assert.equal(await text(page, 'update-status-text'), 'Você já está na versão mais recente (0.3.2).');
    assert.equal(await isHidden(page, 'btn-header-update'), true);
  });

  test('every check leaves its time, so one that finds nothing new still shows it ran', async () => {
    const at = (seconds) => {
      const when = new Date(seconds * 1000);
      const two = (n) => String(n).padStart(2, '0');
      return `${two(when.getHours())}:${two(when.getMinutes())}:${two(when.getSeconds())}`;
    };
    const page = await openLive({ check_for_update: { value: updateStatus({ checked_at: '1760000000' }) } });
    assert.equal(await text(page, 'update-checked-at'), `Última verificação às ${at(1760000000)}.`);
    assert.equal(await isHidden(page, 'update-checked-at'), false);
    await setAnswer(page, 'check_for_update', undefined);
    await showTab(page, 'Áudio');
    await page.locator('#btn-check-update').click();
    assert.ok(await answerPending(page, 'check_for_update', { value: updateStatus({ checked_at: '1760000065' }) }));
    assert.equal(await text(page, 'update-status-text'), 'Você já está na versão mais recente (0.3.2).');
    assert.equal(await text(page, 'update-checked-at'), `Última verificação às ${at(1760000065)}.`);
    await page.locator('#btn-check-update').click();
    const noServer = 'Não foi possível falar com o servidor de atualizações. Confira a conexão e tente de novo.';
    assert.ok(await answerPending(page, 'check_for_update', { error: noServer }));
    assert.equal(await text(page, 'update-status-text'), noServer);
    assert.match(await text(page, 'update-checked-at'), /^Última tentativa às \d\d:\d\d:\d\d\.$/);
    assert.equal(await page.locator('#update-status-text').evaluate((e) => e.classList.contains('update-failed')), true);
    await page.close();
  });

  test('update-status events show the header button in its busy state', async () => {
    const page = await openLive();
    await emitEvent(page, 'update-status', { message: '', state: 'downloading' });
    assert.equal(await isHidden(page, 'btn-header-update'), false);
    assert.equal(await isDisabled(page, 'btn-header-update'), true);
    assert.equal(await text(page, 'header-update-label'), 'Baixando…');
    assert.equal(await text(page, 'update-status-text'), 'Você já está na versão mais recente (0.3.2).', 'empty message kept');
    await emitEvent(page, 'update-status', { message: 'Aplicando…', state: 'other' });
    assert.equal(await text(page, 'update-status-text'), 'Aplicando…');
    assert.equal(await text(page, 'header-update-label'), 'Baixando…');
    await emitEvent(page, 'update-status', null);
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('updates started from the tray', () => {
  const button = async (page) => ({ hidden: await isHidden(page, 'btn-header-update'),
    disabled: await isDisabled(page, 'btn-header-update'), label: await text(page, 'header-update-label') });

  test('after "downloading" then "error" the header button offers to try again', async () => {
    const page = await openLive({ check_for_update: { value: availableUpdate('0.4.0') } });
    await emitEvent(page, 'update-check', availableUpdate('0.4.0'));
    await emitEvent(page, 'update-status', { message: 'Baixando v0.4.0…', state: 'downloading' });
    assert.deepEqual(await button(page), { hidden: false, disabled: true, label: 'Baixando…' });
    await emitEvent(page, 'update-status', { message: 'Sem permissão para substituir o Parlivo em /opt/parlivo.', state: 'error' });
    assert.deepEqual(await button(page), { hidden: false, disabled: false, label: 'Tentar de novo' });
    assert.equal(await text(page, 'update-status-text'), 'Sem permissão para substituir o Parlivo em /opt/parlivo.');
    await page.locator('#btn-header-update').click();
    await waitForInvocation(page, 'install_update');
    await page.close();
  });

  test('a failure with no update known shows in the card and the header, with the card in view', async () => {
    const page = await openLive();
    assert.equal(await isHidden(page, 'btn-header-update'), true);
    const shown = 'O servidor de atualizações mandou uma resposta que o Parlivo não entende. Tente de novo mais tarde.';
    await emitEvent(page, 'update-status', { message: shown, state: 'error' });
    assert.deepEqual(await button(page), { hidden: false, disabled: false, label: 'Tentar de novo' });
    assert.equal(await text(page, 'update-status-text'), shown);
    assert.equal(await page.locator('#update-status-text').evaluate((e) => e.classList.contains('update-failed')), true);
    assert.match(await text(page, 'update-checked-at'), /^Última tentativa às \d\d:\d\d:\d\d\.$/);
    assert.equal(await page.evaluate(() => document.querySelector('.tab.active').dataset.pane), 'tab-audio');
    const box = await page.locator('#card-updates').boundingBox();
    const height = await page.evaluate(() => innerHeight);
    assert.ok(box && box.y >= 0 && box.y + box.height <= height, JSON.stringify(box));
    // A later status clears the failure's look.
    await emitEvent(page, 'update-check', updateStatus());
    assert.equal(await page.locator('#update-status-text').evaluate((e) => e.classList.contains('update-failed')), false);
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  });

  test('a fresh check after "downloading" sets the button, with or without an update', async () => {
    const page = await openLive({ check_for_update: { value: availableUpdate('0.4.0') } });
    await emitEvent(page, 'update-status', { message: 'Baixando v0.4.0…', state: 'downloading' });
    await emitEvent(page, 'update-check', updateStatus());
    assert.equal((await button(page)).hidden, true);
    assert.equal(await text(page, 'update-status-text'), 'Você já está na versão mais recente (0.3.2).');
    await emitEvent(page, 'update-status', { message: 'Baixando v0.5.0…', state: 'downloading' });
    await emitEvent(page, 'update-check', availableUpdate('0.5.0'));
    assert.deepEqual(await button(page), { hidden: false, disabled: false, label: 'Atualizar v0.5.0' });
    await page.close();
  });

  test('while this page installs, events from the tray leave its buttons disabled', async () => {
    const page = await openLive({ check_for_update: { value: availableUpdate('0.4.0') } });
    await page.locator('#btn-header-update').click();
    await emitEvent(page, 'update-check', availableUpdate('0.4.0'));
    await emitEvent(page, 'update-status', { message: 'Uma atualização já está em andamento.', state: 'error' });
    assert.deepEqual(await button(page), { hidden: false, disabled: true, label: 'Atualizar v0.4.0' });
    assert.ok(await answerPending(page, 'install_update', { error: 'Download interrompido.' }));
    assert.deepEqual(await button(page), { hidden: false, disabled: false, label: 'Tentar de novo' });
    await page.close();
  });
});

describe('keyboard and footer', () => {
  const shortcuts = [
    ['Control+q', 'quit_app'], ['Control+Q', 'quit_app'], ['Meta+q', 'quit_app'], ['Control+Shift+Q', 'quit_app'],
    ['Control+w', 'hide_window'], ['Meta+W', 'hide_window'],
  ];
  for (const [keys, command] of shortcuts) {
    test(`${keys} invokes ${command} and prevents the default action`, async () => {
      const page = await openLive();
      await page.evaluate(() => {
        window.__prevented = [];
        document.addEventListener('keydown', (e) => {
          if (!['Control', 'Meta', 'Shift'].includes(e.key)) window.__prevented.push(e.defaultPrevented);
        });
      });
      await page.keyboard.press(keys);
      const calls = (await invocations(page)).filter((c) => ['quit_app', 'hide_window'].includes(c.command));
      assert.deepEqual(calls.map((c) => c.command), [command]);
      assert.deepEqual(await page.evaluate(() => window.__prevented), [true]);
    });
  }

  test('other keys invoke nothing', async () => {
    const page = await openLive();
    for (const keys of ['q', 'w', 'Alt+q', 'Control+e']) await page.keyboard.press(keys);
    assert.deepEqual((await invocations(page)).filter((c) => ['quit_app', 'hide_window'].includes(c.command)), []);
  });

  test('footer buttons quit and hide', async () => {
    const page = await openLive();
    assert.equal(await page.locator('#btn-quit-app').getAttribute('title'), 'Encerrar o aplicativo Parlivo');
    await page.locator('#btn-close-window').click();
    await page.locator('#btn-quit-app').click();
    const calls = (await invocations(page)).filter((c) => ['quit_app', 'hide_window'].includes(c.command));
    assert.deepEqual(calls.map((c) => c.command), ['hide_window', 'quit_app']);
  });
});

describe('preview mode', () => {
  test('shows sample data and simulates a download', async () => {
    const page = await openPaused({ api: false });
    assert.equal(await page.evaluate(() => 'parlivo' in window), false);
    assert.equal(await page.title(), 'Parlivo — Painel de Controle');
    assert.equal(await text(page, 'version-badge'), 'v0.1.5');
    assert.equal(await text(page, 'update-status-text'), 'Pré-visualização no navegador — atualizações só no app.');
    assert.equal(await text(page, 'rec-name'), 'Whisper Large v3 Turbo');
    assert.equal(await text(page, 'rec-size'), '~1600 MB');
    assert.deepEqual(await gridNames(page), ['Whisper Small', 'Whisper Base inglês', 'Whisper Base']);
    const sizes = await page.locator('#catalog-grid .model-meta').allTextContents();
    assert.deepEqual(sizes.map((s) => s.match(/~(\d+) MB/)[1]), ['466', '148', '148']);

    await page.locator('#btn-start-download').click();
    assert.equal(await text(page, 'dl-bytes'), '0 MB / ~1600 MB');
    await page.clock.runFor(120);
    assert.equal(await text(page, 'dl-percentage'), '4%');
    assert.equal(await text(page, 'dl-bytes'), '64 MB / 1600 MB');
    assert.equal(await text(page, 'dl-speed'), '⚡ 18.5 MB/s');
    assert.equal(await text(page, 'dl-eta'), '⏱️ 38s restantes');
    await page.clock.runFor(120 * 23);
    assert.equal(await text(page, 'dl-percentage'), '96%');
    assert.equal(await text(page, 'dl-eta'), '⏱️ 2s restantes');
    await page.clock.runFor(120);
    assert.deepEqual(await visiblePanel(page), ['download-complete-panel']);
    assert.equal(await text(page, 'rec-status-text'), '✓ Instalado');

    page.on('dialog', (dialog) => dialog.accept());
    await page.locator('#btn-delete-model').click();
    assert.deepEqual(await visiblePanel(page), ['download-idle-wrap']);

    // Settings still work locally; the scan button has no handler without the native side.
    await primaryChip(page, 'multi').click();
    assert.equal(await isHidden(page, 'secondary-lang-section'), true);
    await page.locator('#btn-rescan-models').click();
    assert.equal(await isHidden(page, 'rescan-feedback'), true);
    await page.keyboard.press('Control+q');
    assert.deepEqual(page.pageErrors, []);
  });
});
