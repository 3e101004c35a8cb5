// The model step of the onboarding wizard (download, progress events, failures, disk scan)
// and the live refresh of the status.
import assert from 'node:assert/strict';
import { browser, test, waitUntil, emitEvent, setAnswer, answerPending, waitForInvocation, screenshot } from './harness.mjs';
import { setupStatus, readyStatus, TURBO, SMALL, TINY, BASE_EN, CATALOG, MIC_DENIED, MIC_GRANTED } from './onboarding-status.mjs';
import { openWizard, text, shown, disabled, statusLine, waitText, calls, click, pick } from './onboarding-page.mjs';

const TURBO_FILE = 'ggml-large-v3-turbo.bin';
const progress = (fields) => ({ percent: 0, downloaded_bytes: 0, total_bytes: 0, downloaded_formatted: '0 B',
  total_formatted: 'calculando...', speed_formatted: '0 MB/s', eta_formatted: 'Calculando tempo...',
  status: 'downloading', filename: TURBO_FILE, error_message: null, ...fields });

async function toModel(page, phase = 'Modelo de voz') {
  await waitUntil(() => page.evaluate(() => document.getElementById('title').textContent !== ''));
  await click(page, 'primary');
  await waitUntil(() => page.evaluate(() => document.getElementById('step-count').textContent.includes('2')));
  await click(page, 'primary');
  await waitText(page, 'phase', phase);
}

test('progress events of another model are ignored, whatever their status', async () => {
  const page = await openWizard(browser);
  await toModel(page);
  for (const status of ['downloading', 'completed', 'error']) {
    await emitEvent(page, 'model-download-progress', progress({ status, filename: 'ggml-small.bin', percent: 50,
      error_message: status === 'error' ? 'Falha' : null }));
  }
  assert.equal(await text(page, 'primary'), 'Baixar');
  assert.equal(await text(page, 'model-kicker'), 'Recomendado');
  assert.equal(await shown(page, 'model-progress'), false);
  assert.equal((await statusLine(page)).text, '');
});

test('progress events drive the panel, also when the download was started elsewhere', async () => {
  const page = await openWizard(browser);
  await toModel(page);
  await emitEvent(page, 'model-download-progress', progress({ percent: 3, downloaded_formatted: '48.0 MB',
    total_formatted: '1.58 GB', speed_formatted: '' }));
  assert.equal(await shown(page, 'model-progress'), true);
  assert.equal(await text(page, 'model-progress-label'), '48.0 MB · 1.58 GB');
  assert.equal(await text(page, 'primary'), 'Baixando…');
  assert.equal(await disabled(page, 'primary'), true);
  assert.equal(await shown(page, 'skip'), false);
  assert.equal(await disabled(page, 'back'), true, 'no going back while downloading');
  await emitEvent(page, 'model-download-progress', progress({ percent: undefined, downloaded_formatted: '',
    total_formatted: '', speed_formatted: '' }));
  assert.equal(await page.evaluate(() => document.getElementById('model-fill').style.width), '0%');
  assert.equal(await text(page, 'model-progress-label'), 'Baixando…');
  await emitEvent(page, 'model-download-progress', progress({ status: 'error', error_message: 'Falha no download: conexão perdida' }));
  assert.deepEqual(await statusLine(page), { text: 'Falha no download: conexão perdida', style: 'error' });
  assert.equal(await text(page, 'primary'), 'Tentar de novo');
  assert.equal(await text(page, 'skip'), 'Continuar sem modelo');
  assert.equal(await text(page, 'skip-note'), 'Sem modelo, o Parlivo não transcreve. Dá para baixar um depois, em Ajustes.');
  await emitEvent(page, 'model-download-progress', progress({ status: 'error', error_message: null }));
  assert.equal((await statusLine(page)).text, 'O download parou.');
});

test('download failures become the step\'s error, and a retry starts again', async (t) => {
  const cases = [
    ['the download fails', { download_model: { error: 'Falha no download: 404' } }, 'Falha no download: 404'],
    ['the download fails without a text', { download_model: { error: '' } }, 'O download parou.'],
    ['the downloaded model does not load', { download_model: { value: '/m' }, verify_speech_model: { error: 'Arquivo de modelo inválido.' } },
      'Arquivo de modelo inválido.'],
    ['saving the choices fails', { save_setup_progress: { error: 'Erro ao salvar: cheio' } }, 'Erro ao salvar: cheio'],
  ];
  for (const [name, answers, error] of cases) {
    await t.test(name, async () => {
      const save = answers.save_setup_progress;
      const page = await openWizard(browser, { answers: { ...answers, save_setup_progress: { value: setupStatus() } } });
      await toModel(page);
      if (save) await setAnswer(page, 'save_setup_progress', save);
      await click(page, 'primary');
      await waitText(page, 'status', error);
      assert.equal((await statusLine(page)).style, 'error');
      assert.equal(await text(page, 'primary'), 'Tentar de novo');
      assert.equal(await text(page, 'phase'), 'Modelo de voz');
      await setAnswer(page, 'save_setup_progress', { value: setupStatus() });
      await setAnswer(page, 'download_model', { value: '/m' });
      await setAnswer(page, 'verify_speech_model', { value: null });
      await click(page, 'primary');
      await waitText(page, 'model-kicker', 'Já instalado');
      assert.equal((await statusLine(page)).text, '');
    });
  }
});

test('a ready model is verified on Continue; a failure keeps the step with the error', async () => {
  const page = await openWizard(browser, { status: readyStatus(SMALL), answers: { verify_speech_model: { error: 'Modelo incompleto.' } } });
  await toModel(page);
  assert.equal(await text(page, 'model-name'), 'Whisper Small');
  assert.equal(await shown(page, 'onboarding-rescan-btn'), false);
  assert.equal(await shown(page, 'skip'), false);
  await click(page, 'primary');
  await waitText(page, 'status', 'Modelo incompleto.');
  assert.equal(await text(page, 'primary'), 'Tentar de novo');
  assert.equal(await text(page, 'model-kicker'), 'Recomendado');
  assert.deepEqual((await calls(page, 'verify_speech_model')).map((call) => call.args), [{ filename: 'ggml-small.bin' }]);
});

test('the tiny model is never offered on the card', async (t) => {
  await t.test('active tiny model, recommendation shown', async () => {
    const status = setupStatus({ model_ready: true, active_model_filename: 'ggml-tiny.bin', recommended: TURBO });
    const page = await openWizard(browser, { status });
    await toModel(page);
    assert.equal(await text(page, 'model-name'), 'Whisper Large v3 Turbo');
  });
  await t.test('a catalogue of only the tiny model shows the recommendation', async () => {
    const page = await openWizard(browser, { status: setupStatus({ models: [TINY], recommended: BASE_EN }) });
    await toModel(page);
    assert.equal(await text(page, 'model-name'), 'Whisper Base (English)');
  });
});

test('scan messages', async (t) => {
  const found = (...names) => ({ scanned_roots: ['/home/u/Downloads'], total_found: names.length,
    discovered_models: names.map((filename) => ({ filename, source_path: `/home/u/Downloads/${filename}`,
      adopted_path: `/home/u/.parlivo/models/${filename}`, size_bytes: 2000000, method: 'adopted' })) });
  const cases = [
    ['only English-only files for Portuguese', 'pt', found('ggml-base.en.bin'),
      'Modelo encontrado: ggml-base.en.bin. Modelos com final ".en" são exclusivos para inglês. Para português, baixe o modelo recomendado.'],
    ['only English-only files for several languages', 'multi', found('ggml-base.en.bin', 'ggml-small.en.bin'),
      'Modelo encontrado: ggml-base.en.bin, ggml-small.en.bin. Modelos com final ".en" são exclusivos para inglês. Para vários idiomas, baixe o modelo recomendado.'],
    ['English-only files for English', 'en', found('ggml-base.en.bin'),
      'Encontrado(s) 1 modelo(s) no computador: ggml-base.en.bin'],
    ['a mix', 'pt', found('ggml-base.en.bin', 'parakeet-tdt-0.6b-v3'),
      'Encontrado(s) 2 modelo(s) no computador: ggml-base.en.bin, parakeet-tdt-0.6b-v3'],
    ['nothing', 'pt', found(), 'Nenhum modelo novo encontrado nas pastas verificadas.'],
  ];
  for (const [name, language, report, message] of cases) {
    await t.test(name, async () => {
      const page = await openWizard(browser, { locale: 'en-US', status: setupStatus({ config: { language } }) });
      await toModel(page, 'Speech model');
      await setAnswer(page, 'get_setup_status', { value: setupStatus({ config: { language } }) });
      await click(page, 'onboarding-rescan-btn');
      await waitForInvocation(page, 'scan_for_models');
      assert.equal(await text(page, 'onboarding-rescan-btn'), '⏳ Procurando modelos no computador...');
      assert.equal(await disabled(page, 'onboarding-rescan-btn'), true);
      assert.deepEqual((await calls(page, 'scan_for_models'))[0].args, { customFolder: null });
      const before = (await calls(page, 'get_setup_status')).length;
      await answerPending(page, 'scan_for_models', { value: report });
      await waitText(page, 'status', message);
      assert.equal((await statusLine(page)).style, 'positive');
      assert.ok((await calls(page, 'get_setup_status')).length > before, 'the status is read again after the scan');
      assert.equal(await text(page, 'onboarding-rescan-btn'), '🔍 Procurar modelos já baixados no computador');
      assert.equal(await disabled(page, 'onboarding-rescan-btn'), false);
    });
  }
  await t.test('a scan that adopts the recommended model makes it ready', async () => {
    const page = await openWizard(browser);
    await toModel(page);
    await setAnswer(page, 'scan_for_models', { value: found(TURBO_FILE) });
    await setAnswer(page, 'get_setup_status', { value: readyStatus(TURBO) });
    await click(page, 'onboarding-rescan-btn');
    await waitText(page, 'model-kicker', 'Já instalado');
    assert.equal(await text(page, 'status'), `Encontrado(s) 1 modelo(s) no computador: ${TURBO_FILE}`);
    assert.equal(await shown(page, 'onboarding-rescan-btn'), false);
    assert.equal(await text(page, 'primary'), 'Continuar');
  });
  await t.test('a failed scan is shown', async () => {
    const page = await openWizard(browser, { answers: { scan_for_models: { error: 'Falha na varredura de modelos: cancelado' } } });
    await toModel(page);
    await click(page, 'onboarding-rescan-btn');
    await waitText(page, 'status', 'Falha na varredura de modelos: cancelado');
    assert.equal(await disabled(page, 'onboarding-rescan-btn'), false);
  });
});

test('the 2 s refresh runs only on the listed steps and never while a command runs', async () => {
  const page = await openWizard(browser, { status: setupStatus({ permissions: [MIC_DENIED] }),
    answers: { start_capture_test: { value: null }, verify_speech_model: { value: null } } });
  await waitText(page, 'phase', 'Idioma');
  const statusCalls = async () => (await calls(page, 'get_setup_status')).length;
  assert.equal(await statusCalls(), 1);

  // Language step: no refresh, neither by time nor by focus.
  await page.clock.runFor(6000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal(await statusCalls(), 1);

  // Permissions step: every 2 s and on focus; the fresh status is drawn.
  await click(page, 'primary');
  await waitText(page, 'phase', 'Permissões');
  assert.equal(await text(page, 'primary'), 'Abrir ajustes do Microfone');
  await setAnswer(page, 'get_setup_status', { value: setupStatus({ permissions: [MIC_GRANTED] }) });
  await page.clock.runFor(2000);
  await waitText(page, 'primary', 'Continuar');
  assert.equal(await statusCalls(), 2, 'one refresh in any 2 s');
  await page.clock.runFor(4000);
  assert.equal(await statusCalls(), 4);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal(await statusCalls(), 5);
  await click(page, 'primary');

  // Model step, downloading: no refresh.
  await waitText(page, 'phase', 'Modelo de voz');
  await click(page, 'primary');
  await waitForInvocation(page, 'download_model');
  let count = await statusCalls();
  await page.clock.runFor(6000);
  assert.equal(await statusCalls(), count);
  await setAnswer(page, 'get_setup_status', { value: readyStatus(TURBO) });
  await answerPending(page, 'download_model', { value: '/m' });
  await waitText(page, 'primary', 'Continuar');
  await page.clock.runFor(2000);
  assert.equal(await statusCalls(), count + 1, 'refreshes again once the download is over');

  // Busy while verifying: no refresh until it ends.
  await setAnswer(page, 'verify_speech_model', undefined);
  await click(page, 'primary');
  await waitForInvocation(page, 'verify_speech_model', 2);
  count = await statusCalls();
  await page.clock.runFor(4000);
  assert.equal(await statusCalls(), count);
  await answerPending(page, 'verify_speech_model', { value: null });
  await waitText(page, 'phase', 'Teste');

  // Trial step, recording: no refresh.
  await click(page, 'primary');
  await waitText(page, 'primary', 'Parar e transcrever');
  count = await statusCalls();
  await page.clock.runFor(4000);
  assert.equal(await statusCalls(), count);
});

test('a refresh keeps the shown model while it is still in the catalogue and marks a download error not ready', async () => {
  const page = await openWizard(browser, { answers: { download_model: { error: 'Falha no download: 500' } } });
  await toModel(page);
  await click(page, 'primary');
  await waitText(page, 'status', 'Falha no download: 500');
  // The native side would call the model ready (a partial file, say); the error stands.
  await setAnswer(page, 'get_setup_status', { value: setupStatus({ recommended: SMALL, model_ready: true, active_model_filename: 'ggml-tiny.bin',
    models: CATALOG.map((entry) => (entry.filename === TURBO_FILE ? { ...entry, is_downloaded: true } : entry)) }) });
  await page.clock.runFor(2000);
  await waitUntil(() => page.evaluate(() => window.__stub.calls.filter((c) => c.command === 'get_setup_status').length === 2));
  await waitText(page, 'status', 'Falha no download: 500');
  assert.equal(await text(page, 'model-name'), 'Whisper Large v3 Turbo');
  assert.equal(await text(page, 'primary'), 'Tentar de novo');
});

test('a model adopted from disk after a failed download is noticed at the next refresh', async (t) => {
  const cases = [['the model shown', TURBO, 'Whisper Large v3 Turbo'], ['another model', SMALL, 'Whisper Small']];
  for (const [name, adopted, shownName] of cases) {
    await t.test(name, async () => {
      const page = await openWizard(browser, { answers: { download_model: { error: 'Falha no download: sem rede' },
        verify_speech_model: { value: null } } });
      await toModel(page);
      await click(page, 'primary');
      await waitText(page, 'status', 'Falha no download: sem rede');
      await setAnswer(page, 'get_setup_status', { value: readyStatus(adopted) });
      await page.clock.runFor(2000);
      await waitText(page, 'primary', 'Continuar');
      assert.equal(await text(page, 'model-kicker'), 'Já instalado');
      assert.equal(await text(page, 'model-name'), shownName);
      assert.equal((await statusLine(page)).text, '');
      assert.equal(await shown(page, 'skip'), false);
      if (adopted === TURBO) await screenshot(page, 'onboarding-model-adopted');
      await click(page, 'primary');
      await waitText(page, 'phase', 'Teste');
      assert.deepEqual((await calls(page, 'verify_speech_model')).map((call) => call.args), [{ filename: adopted.filename }]);
    });
  }
});

test('a downloaded model that did not load keeps its error, whatever a refresh says of the file', async () => {
  const page = await openWizard(browser, { answers: { download_model: { value: '/m' },
    verify_speech_model: { error: 'Arquivo de modelo inválido.' } } });
  await toModel(page);
  await click(page, 'primary');
  await waitText(page, 'status', 'Arquivo de modelo inválido.');
  const before = (await calls(page, 'get_setup_status')).length;
  await setAnswer(page, 'get_setup_status', { value: readyStatus(TURBO) });
  // A refresh starts only once the one before it is absorbed: two of them make sure of the first.
  await page.clock.runFor(2000);
  await waitUntil(async () => (await calls(page, 'get_setup_status')).length > before, 'the refresh');
  await page.clock.runFor(2000);
  await waitUntil(async () => (await calls(page, 'get_setup_status')).length > before + 1, 'the next refresh');
  assert.equal((await statusLine(page)).text, 'Arquivo de modelo inválido.');
  assert.equal(await text(page, 'primary'), 'Tentar de novo');
  assert.equal(await text(page, 'model-kicker'), 'Recomendado');
});

test('a failed refresh is shown in the status line', async () => {
  const page = await openWizard(browser);
  await toModel(page);
  await setAnswer(page, 'get_setup_status', { error: 'Erro ao obter configuração: x' });
  await page.clock.runFor(2000);
  await waitText(page, 'status', 'Erro ao obter configuração: x');
  assert.equal((await statusLine(page)).style, 'error');
});

test('Control+Q quits and Control+W hides the window', async () => {
  const page = await openWizard(browser, { answers: { quit_app: { value: null }, hide_window: { value: null } } });
  await waitText(page, 'phase', 'Idioma');
  await page.keyboard.press('Control+w');
  await page.keyboard.press('Meta+Q');
  await page.keyboard.press('w');
  const sent = (await calls(page, 'hide_window')).length + (await calls(page, 'quit_app')).length;
  assert.equal(sent, 2);
  assert.deepEqual((await calls(page, 'quit_app')).length, 1);
  await pick(page, 0, 'es');
});
