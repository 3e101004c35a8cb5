// The onboarding wizard's first run in headless Chromium with a stub API: every step in turn,
// the language rules and the preview mode of an ordinary browser.
import assert from 'node:assert/strict';
import { browser, test, waitUntil, emitEvent, setAnswer, answerPending, waitForInvocation } from './harness.mjs';
import { setupStatus, readyStatus, TURBO, SMALL } from './onboarding-status.mjs';
import { openWizard, text, shown, disabled, statusLine, listItems, waitText, calls, click, pick } from './onboarding-page.mjs';

test('a first run walks language, permissions, model, trial and summary and completes onboarding', async () => {
  const page = await openWizard(browser, {
    answers: {
      verify_speech_model: { value: null },
      start_capture_test: { value: null },
      finish_capture_test: { value: { transcript: 'olá mundo', heard: true, sample_count: 32000, error: null } },
      complete_onboarding: { value: null },
    },
  });

  // Language.
  await waitText(page, 'title', 'Em que idioma você vai ditar?');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'pt-BR');
  assert.equal(await text(page, 'phase'), 'Idioma');
  assert.equal(await text(page, 'step-count'), 'Passo 1 de 5');
  assert.equal(await shown(page, 'back'), false);
  assert.equal(await page.evaluate(() => document.getElementById('progress-fill').style.width), '20%');
  await pick(page, 1, 'en');
  await click(page, 'primary');

  // Permissions: the microphone is granted, nothing to ask.
  await waitText(page, 'title', 'Permitir ouvir, a tecla de ditar e colar');
  assert.equal(await text(page, 'step-count'), 'Passo 2 de 5');
  assert.deepEqual(await statusLine(page),
    { text: 'Tudo certo com as permissões. Continue para escolher o modelo de voz.', style: 'positive' });
  assert.equal(await shown(page, 'back'), true);
  assert.equal(await shown(page, 'skip'), false);
  await click(page, 'primary');

  // Model: the recommendation, downloaded while its progress events come in.
  await waitText(page, 'title', 'Seu modelo de voz');
  assert.equal(await text(page, 'body'),
    'Whisper Large v3 Turbo é o modelo de voz que o Parlivo recomenda para português. O download tem cerca de 1620 MB e fica neste computador. Você precisa dele para ditar.');
  assert.equal(await text(page, 'model-kicker'), 'Recomendado');
  assert.equal(await text(page, 'model-name'), 'Whisper Large v3 Turbo');
  assert.equal(await text(page, 'model-meta'), '1620 MB');
  assert.equal(await text(page, 'onboarding-rescan-btn'), '🔍 Procurar modelos já baixados no computador');
  assert.equal(await text(page, 'primary'), 'Baixar');
  assert.equal(await text(page, 'skip'), 'Continuar sem modelo');
  await click(page, 'primary');
  await waitForInvocation(page, 'download_model');
  assert.deepEqual((await calls(page, 'download_model'))[0].args,
    { url: 'https://models.test/ggml-large-v3-turbo.bin', filename: 'ggml-large-v3-turbo.bin' });
  assert.equal(await text(page, 'primary'), 'Baixando…');
  assert.equal(await disabled(page, 'primary'), true);

  await emitEvent(page, 'model-download-progress', { percent: 42, downloaded_bytes: 713452134,
    total_bytes: 1698758123, downloaded_formatted: '680.4 MB', total_formatted: '1.58 GB', speed_formatted: '12.0 MB/s',
    eta_formatted: '1m 20s restantes', status: 'downloading', filename: 'ggml-large-v3-turbo.bin', error_message: null });
  assert.equal(await text(page, 'model-progress-label'), '680.4 MB · 1.58 GB · 12.0 MB/s');
  assert.equal(await page.evaluate(() => document.getElementById('model-fill').style.width), '42%');
  assert.equal(await shown(page, 'onboarding-rescan-btn'), false);

  await setAnswer(page, 'get_setup_status', { value: readyStatus(TURBO) });
  await emitEvent(page, 'model-download-progress', { percent: 100, downloaded_bytes: 1698758123,
    total_bytes: 1698758123, downloaded_formatted: '1.58 GB', total_formatted: '1.58 GB', speed_formatted: '11.2 MB/s',
    eta_formatted: 'Concluído!', status: 'completed', filename: 'ggml-large-v3-turbo.bin', error_message: null });
  await answerPending(page, 'download_model', { value: '/data/models/ggml-large-v3-turbo.bin' });
  await waitText(page, 'model-kicker', 'Já instalado');
  await waitText(page, 'primary', 'Continuar');
  assert.equal(await text(page, 'body'), 'Whisper Large v3 Turbo já está neste computador. O Parlivo mantém esse arquivo.');
  assert.equal(await text(page, 'title'), 'Seu modelo de voz', 'a finished download does not move on by itself');
  await click(page, 'primary');

  // Trial: observe mode on, key seen, a recording with its meter and its transcript.
  await waitText(page, 'title', 'Faça um teste rápido');
  assert.equal(await text(page, 'body'),
    'Grave uma frase curta para ver se o microfone e o modelo funcionam. Aperte também a tecla de ditar para ver se ela chega.');
  assert.deepEqual(await listItems(page, 'trial-results'), [
    'Tecla de ditar: aperte agora. Ainda não chegou nada.',
    'Colar: permitido. Dá para enviar uma frase ao app em foco.',
  ]);
  assert.equal(await text(page, 'trial-meter-label'), 'Aguardando o teste. O medidor não se mexe sozinho.');
  assert.equal(await text(page, 'secondary'), 'Enviar teste de colar');
  await emitEvent(page, 'waveform-data', [0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9]);
  assert.equal(await page.evaluate(() => document.getElementById('trial-fill').style.width), '0%',
    'levels count only while recording');
  await emitEvent(page, 'hotkey-probe', {});
  await waitText(page, 'trial-results', 'Tecla de ditar: o Parlivo recebeu.Colar: permitido. Dá para enviar uma frase ao app em foco.');

  await click(page, 'primary');
  await waitText(page, 'primary', 'Parar e transcrever');
  await emitEvent(page, 'waveform-data', [0.08, 0.2, 0.3, 0.5, 0.3, 0.2, 0.08]);
  assert.equal(await page.evaluate(() => document.getElementById('trial-fill').style.width), '50%');
  assert.equal(await text(page, 'trial-meter-label'), 'Som');
  await emitEvent(page, 'waveform-data', [0.08, 0.08, 0.08, 0.08, 0.08, 0.08, 0.08]);
  assert.equal(await text(page, 'trial-meter-label'), 'Silêncio', 'the quietest level gives 8, which is silence');
  await emitEvent(page, 'waveform-data', [0.085, 0.08, 0.08, 0.08, 0.08, 0.08, 0.085]);
  assert.equal(await text(page, 'trial-meter-label'), 'Som', '9 counts as sound');
  await click(page, 'primary');
  await waitText(page, 'primary', 'Gravar teste');
  assert.deepEqual((await listItems(page, 'trial-results')).at(-1), 'olá mundo');
  assert.equal(await text(page, 'trial-meter-label'), 'Aguardando o teste. O medidor não se mexe sozinho.');
  assert.equal(await text(page, 'skip'), 'Pular teste');
  await click(page, 'skip');

  // Summary.
  await waitText(page, 'title', 'O Parlivo fica na barra de menus');
  assert.equal(await text(page, 'phase'), 'Tudo pronto');
  assert.equal(await text(page, 'step-count'), 'Passo 5 de 5');
  assert.equal(await text(page, 'body'),
    'O modelo de voz é Whisper Large v3 Turbo. A tecla de ditar é Alt direita. Segurar para falar: mantenha Alt direita pressionada enquanto fala e solte para colar. Para gravar pelo menu ou mudar os ajustes, clique no ícone do Parlivo.');
  assert.equal(await shown(page, 'gaps'), false);
  assert.equal(await shown(page, 'improve-row'), true);
  assert.equal(await page.evaluate(() => document.getElementById('improve-row').nextElementSibling.id), 'gaps');
  await page.check('#check-improve');
  assert.equal(await text(page, 'primary'), 'Começar a usar o Parlivo');
  await click(page, 'primary');
  await waitForInvocation(page, 'complete_onboarding');
  assert.deepEqual((await calls(page, 'complete_onboarding'))[0].args, {
    finish: {
      language: 'pt', secondary_language: 'en', shortcut: 'AltGr', mode: 'push-to-talk',
      skipped_permissions: [], skipped_model: false, improve_phrasing: true,
    },
  });
  assert.equal(await disabled(page, 'primary'), true, 'the page stays busy while the native side takes over');

  // What the steps sent on the way.
  const saves = await calls(page, 'save_setup_progress');
  assert.ok(saves.length >= 5, 'language, download, verification, record and stop each save the choices');
  for (const save of saves) {
    assert.deepEqual(save.args, { language: 'pt', secondaryLanguage: 'en', shortcut: 'AltGr', mode: 'push-to-talk' });
  }
  assert.deepEqual((await calls(page, 'verify_speech_model')).map((call) => call.args),
    [{ filename: 'ggml-large-v3-turbo.bin' }, { filename: 'ggml-large-v3-turbo.bin' }]);
  assert.deepEqual((await calls(page, 'set_hotkey_observe')).map((call) => call.args), [{ on: true }, { on: false }],
    'observe mode is switched only when it changes');
  assert.equal((await calls(page, 'start_capture_test')).length, 1);
  assert.equal((await calls(page, 'finish_capture_test')).length, 1);
  assert.deepEqual(page.pageErrors, []);
});

test('the trial reports capture outcomes and the paste test', async (t) => {
  const cases = [
    ['a transcription error', { transcript: '', heard: true, sample_count: 16000, error: 'Modelo de voz inválido.' }, 'Modelo de voz inválido.'],
    ['an empty transcript of heard sound', { transcript: '  ', heard: true, sample_count: 16000, error: null },
      'O microfone captou áudio, mas a transcrição veio vazia.'],
    ['silence', { transcript: '', heard: false, sample_count: 1200, error: null }, 'O microfone não captou som.'],
  ];
  for (const [name, result, line] of cases) {
    await t.test(name, async () => {
      const page = await openWizard(browser, {
        status: readyStatus(SMALL, { listener_running: false }),
        answers: {
          verify_speech_model: { value: null }, start_capture_test: { value: null },
          finish_capture_test: { value: result }, paste_probe: { value: 'A frase de teste foi copiada e o atalho de colar foi enviado.' },
        },
      });
      await waitText(page, 'title', 'Em que idioma você vai ditar?');
      await click(page, 'primary');
      await waitText(page, 'phase', 'Permissões');
      await click(page, 'primary');
      await waitText(page, 'primary', 'Continuar');
      await waitText(page, 'phase', 'Modelo de voz');
      await click(page, 'primary');
      await waitText(page, 'phase', 'Teste');
      assert.equal((await listItems(page, 'trial-results'))[0],
        'Tecla de ditar: não está registrada. Gravar nesta tela ainda testa o microfone.');
      await click(page, 'primary');
      await waitText(page, 'primary', 'Parar e transcrever');
      await click(page, 'primary');
      await waitText(page, 'primary', 'Gravar teste');
      assert.equal((await listItems(page, 'trial-results')).at(-1), line);
      await click(page, 'secondary');
      await waitUntil(() => page.evaluate(() => document.getElementById('status').textContent !== ''));
      assert.deepEqual(await statusLine(page),
        { text: 'A frase de teste foi copiada e o atalho de colar foi enviado.', style: 'positive' });
    });
  }
});

test('a refused trial start becomes a result line, and skipping while recording stops it', async () => {
  const page = await openWizard(browser, {
    answers: { start_capture_test: { error: 'Baixe um modelo de voz em Ajustes para ditar.' }, finish_capture_test: { value: null } },
  });
  await waitText(page, 'title', 'Em que idioma você vai ditar?');
  await click(page, 'primary');
  await waitText(page, 'phase', 'Permissões');
  await click(page, 'primary');
  await waitText(page, 'phase', 'Modelo de voz');
  await click(page, 'skip');
  await waitText(page, 'phase', 'Teste');
  assert.equal(await text(page, 'body'),
    'Grave uma frase curta para ver se o microfone e o modelo funcionam. Aperte também a tecla de ditar para ver se ela chega. Ainda não há modelo de voz utilizável, então este teste não transcreve.');
  await click(page, 'primary');
  await waitUntil(() => page.evaluate(() => document.querySelectorAll('#trial-results li').length === 3));
  assert.equal((await listItems(page, 'trial-results')).at(-1), 'Baixe um modelo de voz em Ajustes para ditar.');
  assert.equal(await text(page, 'primary'), 'Gravar teste');

  await setAnswer(page, 'start_capture_test', { value: null });
  await click(page, 'primary');
  await waitText(page, 'primary', 'Parar e transcrever');
  assert.equal(await disabled(page, 'back'), true, 'no going back while recording');
  await click(page, 'skip');
  await waitText(page, 'phase', 'Quase lá');
  assert.equal((await calls(page, 'finish_capture_test')).length, 1);
  assert.equal(await text(page, 'title'), 'Ainda falta alguma parte');
  assert.deepEqual(await listItems(page, 'gaps'),
    ['Ainda não há modelo de voz. O ditado fica desligado até o download em Ajustes.']);
  await click(page, 'primary');
  await waitForInvocation(page, 'complete_onboarding');
  assert.equal((await calls(page, 'complete_onboarding'))[0].args.finish.skipped_model, true);
});

test('a failed completion is shown and the button works again', async () => {
  const page = await openWizard(browser, { status: readyStatus(SMALL), answers: {
    verify_speech_model: { value: null }, complete_onboarding: { error: 'Erro ao salvar: disco cheio' } } });
  await waitText(page, 'phase', 'Idioma');
  for (const phase of ['Permissões', 'Modelo de voz']) {
    await click(page, 'primary');
    await waitText(page, 'phase', phase);
  }
  await click(page, 'primary');
  await waitText(page, 'phase', 'Teste');
  await click(page, 'skip');
  await waitText(page, 'phase', 'Tudo pronto');
  await click(page, 'primary');
  await waitUntil(() => page.evaluate(() => document.getElementById('status').textContent !== ''));
  assert.deepEqual(await statusLine(page), { text: 'Erro ao salvar: disco cheio', style: 'error' });
  assert.equal(await disabled(page, 'primary'), false);
});

test('language rules', async (t) => {
  await t.test('the browser language picks the text table', async () => {
    for (const [locale, lang, title] of [
      ['pt-BR', 'pt-BR', 'Em que idioma você vai ditar?'], ['pt-PT', 'pt-BR', 'Em que idioma você vai ditar?'],
      ['es-ES', 'en', 'Which language will you dictate in?'], ['en-GB', 'en', 'Which language will you dictate in?'],
    ]) {
      const page = await openWizard(browser, { locale });
      await waitUntil(() => page.evaluate(() => document.getElementById('title').textContent !== ''));
      assert.equal(await text(page, 'title'), title, locale);
      assert.equal(await page.evaluate(() => document.documentElement.lang), lang, locale);
      await page.context().close();
    }
  });

  await t.test('"multi" hides the second language and clears it', async () => {
    const page = await openWizard(browser, { status: setupStatus({ config: { language: 'pt', secondary_language: 'en' } }) });
    await waitText(page, 'phase', 'Idioma');
    assert.equal(await page.locator('.choice-block').count(), 2);
    assert.equal(await page.locator('.choice-block:nth-child(2) .choice.selected').getAttribute('data-value'), 'en');
    await pick(page, 0, 'multi');
    assert.equal(await page.locator('.choice-block').count(), 1);
    assert.equal(await page.locator('.choice.selected').getAttribute('data-value'), 'multi');
    await click(page, 'primary');
    await waitForInvocation(page, 'save_setup_progress');
    assert.deepEqual((await calls(page, 'save_setup_progress'))[0].args,
      { language: 'multi', secondaryLanguage: '', shortcut: 'AltGr', mode: 'push-to-talk' });
  });

  await t.test('the primary language is never offered as the second', async () => {
    const page = await openWizard(browser, { status: setupStatus({ config: { language: 'en', secondary_language: 'en' } }), locale: 'en-US' });
    await waitText(page, 'phase', 'Language');
    const seconds = () => page.locator('.choice-block:nth-child(2) .choice').evaluateAll((cards) =>
      cards.map((card) => card.dataset.value));
    assert.deepEqual(await seconds(), ['', 'pt', 'es', 'fr', 'de']);
    assert.equal(await page.locator('.choice-block:nth-child(2) .choice.selected').getAttribute('data-value'), '',
      'a stored second language equal to the first is cleared');
    await pick(page, 1, 'fr');
    await pick(page, 0, 'fr');
    assert.deepEqual(await seconds(), ['', 'pt', 'en', 'es', 'de']);
    assert.equal(await page.locator('.choice-block:nth-child(2) .choice.selected').getAttribute('data-value'), '');
    assert.equal(await text(page, 'choices').then((all) => all.startsWith('Main language')), true);
  });

  await t.test('pt with en sends the second language and the model step shows that status\'s recommendation', async () => {
    const page = await openWizard(browser, {
      answers: { save_setup_progress: { value: setupStatus({ recommended: SMALL, config: { secondary_language: 'en' } }) } },
    });
    await waitText(page, 'phase', 'Idioma');
    await pick(page, 1, 'en');
    await click(page, 'primary');
    await waitText(page, 'phase', 'Permissões');
    assert.deepEqual((await calls(page, 'save_setup_progress'))[0].args,
      { language: 'pt', secondaryLanguage: 'en', shortcut: 'AltGr', mode: 'push-to-talk' });
    await click(page, 'primary');
    await waitText(page, 'phase', 'Modelo de voz');
    assert.equal(await text(page, 'model-name'), 'Whisper Small');
    assert.equal(await text(page, 'model-meta'), '488 MB');
  });

  await t.test('a failed save keeps the language step and shows the error', async () => {
    const page = await openWizard(browser, { answers: { save_setup_progress: { error: 'Erro ao salvar: somente leitura' } } });
    await waitText(page, 'phase', 'Idioma');
    await click(page, 'primary');
    await waitUntil(() => page.evaluate(() => document.getElementById('status').textContent !== ''));
    assert.deepEqual(await statusLine(page), { text: 'Erro ao salvar: somente leitura', style: 'error' });
    assert.equal(await text(page, 'phase'), 'Idioma');
    assert.equal(await disabled(page, 'primary'), false);
  });
});

test('summary texts name the Linux keys and the mode', async (t) => {
  const cases = [
    ['MetaRight', 'toggle', 'en-US', 'The dictation key is Right Super. Press to start and stop: press Right Super once to start, then press it again to paste.'],
    ['AltGr', 'push-to-talk', 'en-US', 'The dictation key is Right Alt. Hold to talk: keep Right Alt down while you speak, and release it to paste.'],
    ['ControlRight', 'toggle', 'pt-BR', 'A tecla de ditar é Control direita. Apertar para ligar e desligar: aperte Control direita uma vez para começar e de novo para colar.'],
    ['F8', 'push-to-talk', 'pt-BR', 'A tecla de ditar é F8. Segurar para falar: mantenha F8 pressionada enquanto fala e solte para colar.'],
  ];
  for (const [shortcut, mode, locale, sentences] of cases) {
    await t.test(`${shortcut} ${mode} ${locale}`, async () => {
      const page = await openWizard(browser, { locale, status: setupStatus({ config: { shortcut, mode } }) });
      await waitUntil(() => page.evaluate(() => document.getElementById('title').textContent !== ''));
      // Straight to the summary: language, permissions, then skip the model and the trial.
      await click(page, 'primary');
      await waitUntil(() => page.evaluate(() => document.getElementById('step-count').textContent.includes('2')));
      await click(page, 'primary');
      await waitUntil(() => page.evaluate(() => document.getElementById('step-count').textContent.includes('3')));
      await click(page, 'skip');
      await waitUntil(() => page.evaluate(() => document.getElementById('step-count').textContent.includes('4')));
      await click(page, 'skip');
      await waitUntil(() => page.evaluate(() => document.getElementById('step-count').textContent.includes('5')));
      assert.ok((await text(page, 'body')).startsWith(sentences), await text(page, 'body'));
    });
  }
});

test('preview mode: sample data, nothing invoked, simulated grants and download', async () => {
  const page = await openWizard(browser, { api: false });
  await waitText(page, 'phase', 'Idioma');
  assert.equal(await page.evaluate(() => 'parlivo' in window), false);
  assert.equal(await page.locator('.choice.selected').first().getAttribute('data-value'), 'pt');
  await click(page, 'primary');

  // macOS sample: three permissions, each requested and granted in turn.
  await waitText(page, 'phase', 'Permissões');
  for (const [title, allow] of [['Permitir o microfone', 'Permitir microfone'],
    ['Permitir a tecla de ditar', 'Permitir Monitoramento de Entrada'], ['Permitir colar o texto', 'Permitir Acessibilidade']]) {
    await waitText(page, 'primary', allow);
    assert.deepEqual(await statusLine(page), { text: title, style: 'positive' });
    await click(page, 'primary');
  }
  await waitText(page, 'status', 'Tudo certo com as permissões. Continue para escolher o modelo de voz.');
  await click(page, 'primary');

  await waitText(page, 'phase', 'Modelo de voz');
  assert.equal(await text(page, 'model-name'), 'Whisper Base (English)');
  assert.equal(await text(page, 'model-meta'), '148 MB');
  await click(page, 'primary');
  // The sample download grows by a fifth every 200 ms.
  await page.clock.runFor(800);
  assert.equal(await text(page, 'model-kicker'), 'Recomendado');
  await page.clock.runFor(200);
  await waitText(page, 'model-kicker', 'Já instalado');
  assert.equal(await text(page, 'primary'), 'Continuar');
  await click(page, 'primary');

  await waitText(page, 'phase', 'Teste');
  await click(page, 'primary');
  await waitUntil(() => page.evaluate(() => document.querySelectorAll('#trial-results li').length === 3));
  assert.equal((await listItems(page, 'trial-results')).at(-1),
    'Ainda não há modelo de voz utilizável, então este teste não transcreve.');
  await click(page, 'secondary');
  await waitText(page, 'status', 'Colar: permitido. Dá para enviar uma frase ao app em foco.');
  await click(page, 'skip');

  await waitText(page, 'step-count', 'Passo 5 de 5');
  assert.ok((await text(page, 'body')).includes('A tecla de ditar é Option direita.'));
  assert.deepEqual(page.pageErrors, []);
});

test('preview mode takes its dictation language from the browser', async () => {
  for (const [locale, value, title] of [['de-DE', 'de', 'Which language will you dictate in?'],
    ['it-IT', 'multi', 'Which language will you dictate in?'], ['pt-PT', 'pt', 'Em que idioma você vai ditar?']]) {
    const page = await openWizard(browser, { api: false, locale });
    await waitText(page, 'title', title);
    assert.equal(await page.locator('.choice.selected').first().getAttribute('data-value'), value, locale);
    await page.context().close();
  }
});

test('skip waits while a trial start is still running, so no recording is left behind', async () => {
  const page = await openWizard(browser, { answers: { finish_capture_test: { value: null } } });
  await waitText(page, 'phase', 'Idioma');
  await click(page, 'primary');
  await waitText(page, 'phase', 'Permissões');
  await click(page, 'primary');
  await waitText(page, 'phase', 'Modelo de voz');
  await click(page, 'skip');
  await waitText(page, 'phase', 'Teste');
  await click(page, 'primary');
  await waitForInvocation(page, 'start_capture_test');
  await click(page, 'skip');
  assert.equal(await text(page, 'phase'), 'Teste', 'the start is still running');
  await answerPending(page, 'start_capture_test', { value: null });
  await waitText(page, 'primary', 'Parar e transcrever');
  await click(page, 'skip');
  await waitText(page, 'phase', 'Quase lá');
  assert.equal((await calls(page, 'finish_capture_test')).length, 1, 'skipping a recording stops it');
});
