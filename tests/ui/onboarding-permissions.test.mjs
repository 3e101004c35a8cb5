// Permission steps of the onboarding wizard: the denied view, requests, the bounded re-check,
// skipping, the macOS restart with its resume flag, and the repair run.
import assert from 'node:assert/strict';
import { browser, test, answerPending, setAnswer, waitForInvocation } from './harness.mjs';
import { setupStatus, readyStatus, SMALL, MIC_DENIED, MIC_GRANTED } from './onboarding-status.mjs';
import { openWizard, text, shown, disabled, statusLine, listItems, waitText, calls, click } from './onboarding-page.mjs';

const MIC_UNKNOWN = { id: 'microphone', state: 'not_determined', required: true };
const INPUT_DENIED = { id: 'input_monitoring', state: 'denied', required: true };
const ACCESS_UNKNOWN = { id: 'accessibility', state: 'not_determined', required: true };

async function toPermissions(page) {
  await waitText(page, 'phase', 'Idioma');
  await click(page, 'primary');
  await waitText(page, 'phase', 'Permissões');
}

test('a denied microphone on Linux shows the recovery view without the macOS buttons', async () => {
  const page = await openWizard(browser, {
    status: setupStatus({ permissions: [MIC_DENIED] }),
    answers: { open_permission_settings: { error: 'Não foi possível abrir as configurações: sem programa' } },
  });
  await toPermissions(page);
  assert.equal(await text(page, 'body'),
    'O Parlivo precisa do microfone para ouvir você e escrever o que você fala. Depois de ativar o acesso nos Ajustes do Sistema, volte aqui e selecione Verificar de novo.');
  assert.deepEqual(await statusLine(page), {
    text: 'O microfone ainda está desligado. Ative o Parlivo nos ajustes do sistema e verifique de novo.', style: 'error' });
  assert.equal(await text(page, 'primary'), 'Abrir ajustes do Microfone');
  assert.equal(await text(page, 'secondary'), 'Verificar de novo');
  assert.equal(await shown(page, 'restart'), false);
  assert.equal(await shown(page, 'reveal-app'), false);
  assert.equal(await text(page, 'skip'), 'Pular por agora');
  assert.equal(await text(page, 'skip-note'),
    'Se pular, o Parlivo não escuta você. Dá para permitir o microfone depois, nos ajustes do sistema.');
  await click(page, 'primary');
  await waitForInvocation(page, 'open_permission_settings');
  assert.deepEqual((await calls(page, 'open_permission_settings'))[0].args, { id: 'microphone' });
  await waitText(page, 'status', 'Não foi possível abrir as configurações: sem programa');
  assert.equal((await statusLine(page)).style, 'error');
  assert.equal((await calls(page, 'request_permission')).length, 0, 'a denied permission is not requested again');
});

test('a permission is requested once; its answer decides the next view', async (t) => {
  for (const [answer, status, primary] of [
    ['granted', 'Tudo certo com as permissões. Continue para escolher o modelo de voz.', 'Continuar'],
    ['denied', 'O microfone ainda está desligado. Ative o Parlivo nos ajustes do sistema e verifique de novo.', 'Abrir ajustes do Microfone'],
  ]) {
    await t.test(answer, async () => {
      const page = await openWizard(browser, { status: setupStatus({ permissions: [MIC_UNKNOWN] }) });
      await toPermissions(page);
      assert.deepEqual(await statusLine(page), { text: 'Permitir o microfone', style: 'positive' });
      assert.equal(await text(page, 'body'), 'O Parlivo só ouve enquanto você dita. Vamos conferir o que ele precisa neste computador.');
      assert.equal(await text(page, 'primary'), 'Permitir microfone');
      await click(page, 'primary');
      await waitForInvocation(page, 'request_permission');
      assert.equal(await disabled(page, 'primary'), true, 'busy while the request runs');
      await answerPending(page, 'request_permission', { value: { id: 'microphone', state: answer, required: true } });
      await waitText(page, 'primary', primary);
      assert.equal((await statusLine(page)).text, status);
      assert.deepEqual((await calls(page, 'request_permission')).map((call) => call.args), [{ id: 'microphone' }]);
    });
  }
  await t.test('a failed request leaves the state and shows the recovery view', async () => {
    const page = await openWizard(browser, { status: setupStatus({ permissions: [MIC_UNKNOWN] }),
      answers: { request_permission: { error: 'Falha ao pedir permissão: cancelado' } } });
    await toPermissions(page);
    await click(page, 'primary');
    await waitText(page, 'primary', 'Abrir ajustes do Microfone');
    assert.equal(await text(page, 'secondary'), 'Verificar de novo');
  });
});

test('the re-check gives up after 8 s and ignores the answer that comes later', async () => {
  const page = await openWizard(browser, { status: setupStatus({ permissions: [MIC_DENIED] }) });
  await toPermissions(page);
  const statusCalls = (await calls(page, 'get_setup_status')).length;
  await click(page, 'secondary');
  await waitForInvocation(page, 'check_setup_permissions');
  assert.deepEqual(await statusLine(page), { text: 'Verificando a permissão…', style: 'positive' });
  assert.equal(await disabled(page, 'secondary'), true);
  await page.clock.runFor(7999);
  assert.equal((await statusLine(page)).text, 'Verificando a permissão…');
  assert.equal((await calls(page, 'get_setup_status')).length, statusCalls, 'no refresh while the re-check runs');
  await page.clock.runFor(1);
  await waitText(page, 'status', 'A verificação demorou demais. Tente novamente ou reinicie o Parlivo.');
  assert.equal((await statusLine(page)).style, 'error');
  assert.equal(await disabled(page, 'secondary'), false);

  // The late answer says granted; the page has given up on it.
  await answerPending(page, 'check_setup_permissions', { value: [MIC_GRANTED] });
  await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
  assert.equal(await text(page, 'phase'), 'Permissões');
  assert.equal((await statusLine(page)).text, 'A verificação demorou demais. Tente novamente ou reinicie o Parlivo.');
  assert.equal(await text(page, 'primary'), 'Abrir ajustes do Microfone');
  await click(page, 'secondary');
  await waitForInvocation(page, 'check_setup_permissions', 2);
  assert.equal((await statusLine(page)).text, 'Verificando a permissão…', 'a new re-check can start');
});

test('the re-check moves on once granted and keeps its feedback otherwise', async (t) => {
  await t.test('still off', async () => {
    const page = await openWizard(browser, { status: setupStatus({ permissions: [MIC_DENIED] }),
      answers: { check_setup_permissions: { value: [MIC_DENIED] } } });
    await toPermissions(page);
    await click(page, 'secondary');
    await waitText(page, 'status', 'Esta cópia em execução ainda não tem acesso. Se a permissão já estiver ativada nos Ajustes, reinicie o Parlivo e verifique novamente.');
    assert.equal((await statusLine(page)).style, 'error');
    assert.equal(await text(page, 'phase'), 'Permissões');
  });
  await t.test('granted', async () => {
    const page = await openWizard(browser, { status: setupStatus({ permissions: [MIC_DENIED] }),
      answers: { check_setup_permissions: { value: [MIC_GRANTED] } } });
    await toPermissions(page);
    await click(page, 'secondary');
    await waitText(page, 'phase', 'Modelo de voz');
    assert.equal((await statusLine(page)).text, '');
  });
  await t.test('a failed re-check shows its text', async () => {
    const page = await openWizard(browser, { status: setupStatus({ permissions: [MIC_DENIED] }),
      answers: { check_setup_permissions: { error: 'Falha ao verificar permissões: cancelado' } } });
    await toPermissions(page);
    await click(page, 'secondary');
    await waitText(page, 'status', 'Falha ao verificar permissões: cancelado');
  });
});

test('skipping the only pending microphone moves to the model step and the summary names the gap', async () => {
  const page = await openWizard(browser, { status: setupStatus({ permissions: [MIC_DENIED] }),
    answers: { complete_onboarding: { value: null } } });
  await toPermissions(page);
  await click(page, 'skip');
  await waitText(page, 'phase', 'Modelo de voz');
  await click(page, 'skip');
  await waitText(page, 'phase', 'Teste');
  await click(page, 'skip');
  await waitText(page, 'phase', 'Quase lá');
  assert.equal(await text(page, 'title'), 'Ainda falta alguma parte');
  assert.equal(await page.locator('#gaps .gaps-intro').textContent(), 'Ainda fica para depois:');
  assert.deepEqual(await listItems(page, 'gaps'), [
    'O microfone está desligado, então o Parlivo não escuta você.',
    'Ainda não há modelo de voz. O ditado fica desligado até o download em Ajustes.',
  ]);
  await click(page, 'primary');
  await waitForInvocation(page, 'complete_onboarding');
  assert.deepEqual((await calls(page, 'complete_onboarding'))[0].args, { finish: {
    language: 'pt', secondary_language: '', shortcut: 'AltGr', mode: 'push-to-talk',
    skipped_permissions: ['microphone'], skipped_model: true, improve_phrasing: false } });
});

test('summary gaps for a stopped key listener and for macOS permissions', async (t) => {
  await t.test('listener not running', async () => {
    const page = await openWizard(browser, { status: readyStatus(SMALL, { listener_running: false }),
      answers: { verify_speech_model: { value: null } } });
    await toPermissions(page);
    await click(page, 'primary');
    await waitText(page, 'phase', 'Modelo de voz');
    await click(page, 'primary');
    await waitText(page, 'phase', 'Teste');
    await click(page, 'skip');
    await waitText(page, 'phase', 'Quase lá');
    assert.deepEqual(await listItems(page, 'gaps'), [
      'A tecla de ditar não registrou. Saia do Parlivo e abra de novo. Gravar / Parar no menu continua disponível.']);
  });
  await t.test('input monitoring and accessibility skipped on macOS', async () => {
    const page = await openWizard(browser, { locale: 'en-US', status: readyStatus(SMALL, {
      platform: 'mac', permissions: [MIC_GRANTED, INPUT_DENIED, ACCESS_UNKNOWN], listener_running: false }),
    answers: { verify_speech_model: { value: null } } });
    await waitText(page, 'phase', 'Language');
    await click(page, 'primary');
    await waitText(page, 'primary', 'Open Input Monitoring settings');
    await click(page, 'skip');
    await waitText(page, 'primary', 'Allow Accessibility');
    await click(page, 'skip');
    await waitText(page, 'phase', 'Speech model');
    await click(page, 'primary');
    await waitText(page, 'phase', 'Test');
    await click(page, 'skip');
    await waitText(page, 'phase', 'Almost there');
    assert.deepEqual(await listItems(page, 'gaps'), [
      'The dictation key is off. Record from the Parlivo menu until you allow Input Monitoring.',
      'Pasting is off, so Parlivo only copies the text and you paste it with Command-V.',
    ]);
    assert.ok((await text(page, 'body')).includes('The dictation key is Right Option.'));
  });
});

test('without pasting, the trial tells a Linux user Ctrl+V and a Mac user Command-V, in both languages', async () => {
  const cases = [
    ['linux', 'pt-BR', ['Idioma', 'Permissões', 'Modelo de voz', 'Teste'],
      'Colar: desligado. A transcrição continua. O Parlivo copia o texto para Ctrl+V.'],
    ['linux', 'en-US', ['Language', 'Permissions', 'Speech model', 'Test'],
      'Paste: off. Transcription still works. Parlivo copies the text for Ctrl+V.'],
    ['mac', 'en-US', ['Language', 'Permissions', 'Speech model', 'Test'],
      'Paste: off. Transcription still works. Parlivo copies the text for Command-V.'],
  ];
  for (const [platform, locale, phases, expected] of cases) {
    const page = await openWizard(browser, { locale, status: readyStatus(SMALL, { platform, can_paste: false }),
      answers: { verify_speech_model: { value: null } } });
    for (const [index, phase] of phases.entries()) {
      await waitText(page, 'phase', phase);
      if (index < phases.length - 1) await click(page, 'primary');
    }
    assert.equal((await listItems(page, 'trial-results'))[1], expected, `${platform}, ${locale}: trial line`);
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  }
});

test('macOS input monitoring: recovery buttons, restart with the resume flag, and resuming at the permissions', async () => {
  const status = setupStatus({ platform: 'mac', permissions: [MIC_GRANTED, INPUT_DENIED] });
  const page = await openWizard(browser, { status, answers: { reveal_app_in_finder: { error: 'Esta ação está disponível no macOS.' } } });
  await toPermissions(page);
  assert.equal(await text(page, 'body'),
    'O Parlivo precisa do Monitoramento de Entrada para perceber a tecla de ditar em qualquer app. Depois de ativar o acesso nos Ajustes do Sistema, volte aqui e selecione Verificar de novo. Se o Parlivo não aparecer na lista, adicione o app com o botão + e ative-o.');
  assert.equal(await text(page, 'restart'), 'Reiniciar o Parlivo');
  assert.equal(await text(page, 'reveal-app'), 'Mostrar o Parlivo no Finder');
  await click(page, 'reveal-app');
  await waitText(page, 'status', 'Esta ação está disponível no macOS.');

  await click(page, 'restart');
  await waitForInvocation(page, 'relaunch_app');
  assert.equal(await page.evaluate(() => localStorage.getItem('parlivo-resume-permissions')), '1');
  const order = (await calls(page, 'save_setup_progress')).length;
  assert.ok(order >= 2, 'the choices are saved before the restart');

  // The restarted page resumes at the permissions step, once.
  await page.reload();
  await waitText(page, 'phase', 'Permissões');
  assert.equal(await text(page, 'step-count'), 'Passo 2 de 5');
  assert.equal(await page.evaluate(() => localStorage.getItem('parlivo-resume-permissions')), null);
  await page.reload();
  await waitText(page, 'phase', 'Idioma');
});

test('repair run: a denied microphone and a missing model, each skipped, then back to the menu', async () => {
  const status = setupStatus({ repair: true, permissions: [MIC_DENIED], config: { onboarding_complete: true } });
  const page = await openWizard(browser, { status, answers: { finish_permission_repair: { value: null } } });
  await waitText(page, 'title', 'Permitir o microfone');
  assert.equal(await text(page, 'phase'), 'Permissões');
  assert.equal(await text(page, 'step-count'), 'Passo 1 de 3');
  assert.equal(await text(page, 'body'), 'O Parlivo precisa do microfone para ouvir você e escrever o que você fala.');
  assert.equal((await statusLine(page)).text,
    'O microfone ainda está desligado. Ative o Parlivo nos ajustes do sistema e verifique de novo.');
  assert.equal(await text(page, 'primary'), 'Abrir ajustes do Microfone');
  assert.equal(await text(page, 'secondary'), 'Verificar de novo');
  await click(page, 'skip');
  await waitText(page, 'phase', 'Modelo de voz');
  assert.equal(await shown(page, 'back'), false, 'no going back in a repair run');
  await click(page, 'skip');
  await waitText(page, 'title', 'Verificação concluída');
  assert.equal(await text(page, 'phase'), 'Permissões');
  assert.equal(await text(page, 'step-count'), 'Passo 3 de 3');
  assert.equal(await page.locator('#gaps .gaps-intro').textContent(),
    'O que você pulou continua desligado até permitir nos ajustes do sistema.');
  assert.deepEqual(await listItems(page, 'gaps'), [
    'O microfone está desligado, então o Parlivo não escuta você.',
    'Ainda não há modelo de voz. O ditado fica desligado até o download em Ajustes.',
  ]);
  assert.equal(await shown(page, 'improve-row'), false);
  assert.equal(await text(page, 'primary'), 'Voltar para a barra de menus');
  await click(page, 'primary');
  await waitForInvocation(page, 'finish_permission_repair');
  assert.deepEqual((await calls(page, 'finish_permission_repair'))[0].args, { skipped: ['microphone'] });
  assert.equal((await calls(page, 'complete_onboarding')).length, 0);
});

test('repair run: a granted re-check moves on to the summary', async () => {
  const status = setupStatus({ repair: true, permissions: [MIC_DENIED], model_ready: true,
    active_model_filename: 'ggml-small.bin', config: { onboarding_complete: true } });
  const page = await openWizard(browser, { status, answers: { check_setup_permissions: { value: [MIC_GRANTED] },
    finish_permission_repair: { error: 'Erro ao salvar: disco cheio' } } });
  await waitText(page, 'title', 'Permitir o microfone');
  assert.equal(await text(page, 'step-count'), 'Passo 1 de 2');
  await click(page, 'secondary');
  await waitText(page, 'title', 'Verificação concluída');
  assert.equal(await shown(page, 'gaps'), false);
  await click(page, 'primary');
  await waitText(page, 'status', 'Erro ao salvar: disco cheio');
  assert.equal(await disabled(page, 'primary'), false);
});

test('an empty repair plan finishes the repair at once and draws nothing', async () => {
  const status = readyStatus(SMALL, { repair: false, config: { onboarding_complete: true, skipped_permissions: ['microphone'] },
    permissions: [MIC_DENIED] });
  const page = await openWizard(browser, { status, answers: { finish_permission_repair: { value: null } } });
  await waitForInvocation(page, 'finish_permission_repair');
  assert.deepEqual((await calls(page, 'finish_permission_repair'))[0].args, { skipped: [] });
  assert.equal(await text(page, 'title'), '');
  assert.equal(await text(page, 'primary'), '');
  assert.equal(await text(page, 'step-count'), '');
  assert.equal((await calls(page, 'set_hotkey_observe')).length, 0);
});

test('a failed status at load is shown', async () => {
  const page = await openWizard(browser, { answers: { get_setup_status: { error: 'Erro ao obter configuração: poisoned lock: another task failed inside' } } });
  await waitText(page, 'status', 'Erro ao obter configuração: poisoned lock: another task failed inside');
  assert.equal((await statusLine(page)).style, 'error');
  await setAnswer(page, 'get_setup_status', { value: setupStatus() });
});
