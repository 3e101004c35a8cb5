// The onboarding step plan and text tables, loaded as Node loads them (no browser).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setupStatus, MIC_GRANTED, MIC_DENIED } from './onboarding-status.mjs';

const uiDir = process.env.PARLIVO_UI_DIR ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');
const require = createRequire(import.meta.url);
const Plan = require(path.join(uiDir, 'onboarding-plan.js'));
const { pt, en } = Plan.TEXTS;

const INPUT = { id: 'input_monitoring', state: 'not_determined', required: true };
const ACCESS_OFF = { id: 'accessibility', state: 'denied', required: true };
const NOT_REQUIRED = { id: 'accessibility', state: 'not_required', required: true };
const OPTIONAL = { id: 'input_monitoring', state: 'denied', required: false };

const kinds = (steps) => steps.map((step) => (step.id ? `${step.kind}:${step.id}` : step.kind));
const repair = (fields, config = {}) => setupStatus({ config: { onboarding_complete: true, ...config }, ...fields });

test('plans', async (t) => {
  const cases = [
    ['first run with the microphone granted', setupStatus(),
      ['language', 'permissions', 'model', 'trial', 'done'], ['microphone']],
    ['first run without permissions still has five steps', setupStatus({ permissions: [] }),
      ['language', 'permissions', 'model', 'trial', 'done'], []],
    ['first run lists required ids in status order, not optional or not-required ones',
      setupStatus({ permissions: [INPUT, MIC_DENIED, OPTIONAL, NOT_REQUIRED] }),
      ['language', 'permissions', 'model', 'trial', 'done'], ['input_monitoring', 'microphone']],
    ['first run even with a ready model', setupStatus({ model_ready: true }),
      ['language', 'permissions', 'model', 'trial', 'done'], ['microphone']],
    ['repair with nothing missing is empty', repair({ model_ready: true }), [], null],
    ['repair with everything granted or skipped is empty',
      repair({ permissions: [MIC_DENIED, { ...INPUT, state: 'granted' }], model_ready: true },
        { skipped_permissions: ['microphone'] }), [], null],
    ['repair of a denied microphone and a missing model',
      repair({ permissions: [MIC_DENIED], model_ready: false }),
      ['permission:microphone', 'model', 'repair_done'], null],
    ['repair of a skipped model is no repair', repair({ permissions: [MIC_GRANTED] }, { skipped_model: true }), [], null],
    ['repair of the model alone', repair({ permissions: [MIC_GRANTED] }), ['model', 'repair_done'], null],
    ['repair of two permissions in status order',
      repair({ permissions: [ACCESS_OFF, INPUT, MIC_GRANTED], model_ready: true }),
      ['permission:accessibility', 'permission:input_monitoring', 'repair_done'], null],
    ['repair skips a not-determined permission only when it is skipped',
      repair({ permissions: [INPUT, ACCESS_OFF], model_ready: true }, { skipped_permissions: ['input_monitoring'] }),
      ['permission:accessibility', 'repair_done'], null],
  ];
  for (const [name, status, expected, ids] of cases) {
    await t.test(name, () => {
      const steps = Plan.planSteps(status);
      assert.deepEqual(kinds(steps), expected);
      if (ids) assert.deepEqual(steps[1].ids, ids);
    });
  }
});

test('a plan is computed without touching the status', () => {
  const status = repair({ permissions: [MIC_DENIED] });
  const copy = structuredClone(status);
  Plan.planSteps(status);
  Plan.planSteps(status);
  assert.deepEqual(status, copy);
});

test('pending permission', async (t) => {
  const step = { kind: 'permissions', ids: ['microphone', 'input_monitoring', 'accessibility'] };
  const cases = [
    ['the first one not yet granted', {}, [], 'microphone'],
    ['granted and not-required ones are passed', { microphone: 'granted', input_monitoring: 'not_required' }, [], 'accessibility'],
    ['a denied one is pending', { microphone: 'granted', input_monitoring: 'denied' }, [], 'input_monitoring'],
    ['skipped ones are passed', { microphone: 'denied' }, ['microphone', 'input_monitoring'], 'accessibility'],
    ['skips as a Set', { microphone: 'denied' }, new Set(['microphone']), 'input_monitoring'],
    ['none when all pass', { microphone: 'granted', input_monitoring: 'granted', accessibility: 'not_required' }, [], null],
  ];
  for (const [name, states, skipped, expected] of cases) {
    await t.test(name, () => assert.equal(Plan.pendingPermission(step, states, skipped), expected));
  }
  await t.test('a step without ids has none pending', () => {
    assert.equal(Plan.pendingPermission({ kind: 'permissions', ids: [] }, {}, []), null);
  });
});

test('a download is offered only while no model is ready', () => {
  assert.equal(Plan.shouldDownload(false), true);
  assert.equal(Plan.shouldDownload(true), false);
});

test('text language from the browser language', async (t) => {
  const cases = [['pt-BR', 'pt'], ['pt-PT', 'pt'], ['PT-br', 'pt'], ['pt', 'pt'], ['es', 'en'], ['en-GB', 'en'],
    ['en-US', 'en'], ['', 'en'], [undefined, 'en'], ['de-pt', 'en']];
  for (const [browser, expected] of cases) {
    await t.test(String(browser), () => assert.equal(Plan.textLanguage(browser), expected));
  }
  assert.equal(Plan.documentLanguage('pt'), 'pt-BR');
  assert.equal(Plan.documentLanguage('en'), 'en');
});

test('templates', async (t) => {
  const cases = [
    ['a missing value leaves nothing', pt.doneKey, {}, 'A tecla de ditar é .'],
    ['values by name', en.stepCount, { n: 2, total: 5 }, 'Step 2 of 5'],
    ['zero is a value', en.stepCount, { n: 0, total: 0 }, 'Step 0 of 0'],
    ['null is missing', pt.modelReady, { name: null }, ' já está neste computador. O Parlivo mantém esse arquivo.'],
    ['every placeholder of the model body',
      pt.modelBody, { name: 'Whisper Small', language: pt.langs.pt, size: 488 },
      'Whisper Small é o modelo de voz que o Parlivo recomenda para português. O download tem cerca de 488 MB e fica neste computador. Você precisa dele para ditar.'],
    ['a value is put in once, not read as a template', en.doneKey, { key: '{key}' }, 'The dictation key is {key}.'],
    ['a repeated placeholder', '{key} and {key}', { key: 'F8' }, 'F8 and F8'],
  ];
  for (const [name, template, values, expected] of cases) {
    await t.test(name, () => assert.equal(Plan.fillTemplate(template, values), expected));
  }
});

test('key names', async (t) => {
  const cases = [
    ['AltGr', 'linux', pt, 'Alt direita'], ['AltGr', 'linux', en, 'Right Alt'],
    ['AltGr', 'windows', en, 'Right Alt'], ['AltGr', 'mac', en, 'Right Option'], ['AltGr', 'mac', pt, 'Option direita'],
    ['ControlRight', 'linux', pt, 'Control direita'], ['ControlRight', 'mac', en, 'Right Control'],
    ['MetaRight', 'linux', pt, 'Super direita'], ['MetaRight', 'linux', en, 'Right Super'],
    ['MetaRight', 'windows', en, 'Right Windows key'], ['MetaRight', 'mac', pt, 'Command direita'],
    ['F8', 'linux', en, 'F8'], ['F9', 'linux', pt, 'F9'], ['altgr', 'linux', en, 'altgr'],
    ['constructor', 'linux', en, 'constructor'],
  ];
  for (const [shortcut, platform, table, expected] of cases) {
    await t.test(`${shortcut} on ${platform} (${table === pt ? 'pt' : 'en'})`, () => {
      assert.equal(Plan.keyName(shortcut, platform, table), expected);
    });
  }
});

const KEYS = [
  'stepCount', 'continue', 'skip', 'back', 'checkAgain', 'checkingPermission', 'permissionStillOff',
  'permissionChecked', 'permissionTimeout', 'recheckHint', 'addAppHint', 'revealApp', 'restartParlivo',
  'backToMenu', 'start', 'download', 'downloading', 'retry',
  'phasePermissions', 'phaseLanguage', 'phaseModel', 'phaseTrial', 'phaseDone', 'phaseCheck',
  'languageTitle', 'languageBody', 'languagePrimary', 'languageSecondary', 'languageSecondaryNone',
  'languageSecondaryHint', 'languageMulti',
  'permissionsTitle', 'permissionsBody', 'permissionsContinue',
  ...['mic', 'input', 'access'].flatMap((prefix) =>
    ['Title', 'Body', 'Allow', 'Open', 'Granted', 'Denied', 'SkipNote'].map((role) => prefix + role)),
  'altgrMac', 'altgrOther', 'ctrl', 'cmdMac', 'cmdWin', 'cmdLinux', 'f8', 'pasteMac', 'pasteOther',
  'modelTitle', 'modelBody', 'modelKicker', 'modelInstalled', 'modelSkip', 'modelSkipNote', 'modelReady',
  'modelFailed', 'modelVerify',
  'trialTitle', 'trialBody', 'trialRecord', 'trialStop', 'trialSkip', 'trialMeterIdle', 'trialMeterSilence',
  'trialMeterSound', 'trialHotkeyWait', 'trialHotkeySeen', 'trialHotkeyDown', 'trialPasteOn', 'trialPasteOff',
  'trialPasteButton', 'trialNoModel', 'trialHeardEmpty', 'trialSilent',
  'doneTitle', 'doneAlmost', 'doneModel', 'doneKey', 'doneHold', 'doneToggle', 'doneWhere', 'improveLabel',
  'doneGapIntro', 'doneGapMic', 'doneGapInput', 'doneGapAccess', 'doneGapModel', 'doneGapListener',
  'repairDoneTitle', 'repairDoneBody', 'repairDoneGaps', 'langs',
];
const PLACEHOLDERS = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();

test('both tables hold every key and no other, each a non-empty text', () => {
  for (const [name, table] of [['pt', pt], ['en', en]]) {
    assert.deepEqual(Object.keys(table).sort(), [...KEYS].sort(), `keys of ${name}`);
    for (const key of KEYS.filter((k) => k !== 'langs')) {
      assert.equal(typeof table[key], 'string', `${name}.${key}`);
      assert.notEqual(table[key].trim(), '', `${name}.${key}`);
    }
    assert.deepEqual(Object.keys(table.langs).sort(), ['de', 'en', 'es', 'fr', 'multi', 'pt'], `${name}.langs`);
  }
});

test('both tables use the same placeholders per key, only the known ones', () => {
  const known = new Set(['n', 'total', 'name', 'language', 'size', 'key', 'paste']);
  for (const key of KEYS.filter((k) => k !== 'langs')) {
    assert.deepEqual(PLACEHOLDERS(pt[key]), PLACEHOLDERS(en[key]), key);
    for (const name of PLACEHOLDERS(pt[key])) assert.ok(known.has(name), `${key}: {${name}}`);
  }
});

test('the given texts are the system texts, word for word', () => {
  const rows = [
    ['permissionStillOff', 'Esta cópia em execução ainda não tem acesso. Se a permissão já estiver ativada nos Ajustes, reinicie o Parlivo e verifique novamente.',
      'The permission is not available to this running copy yet. If it is enabled in System Settings, restart Parlivo and check again.'],
    ['languageSecondaryNone', 'Nenhum — só o principal', 'None — primary only'],
    ['doneGapListener', 'A tecla de ditar não registrou. Saia do Parlivo e abra de novo. Gravar / Parar no menu continua disponível.',
      'The dictation key is not registered. Quit Parlivo and open it again. Record / Stop in the menu still works.'],
    ['checkingPermission', 'Verificando a permissão…', 'Checking permission…'],
    ['backToMenu', 'Voltar para a barra de menus', 'Back to the menu bar'],
  ];
  for (const [key, portuguese, english] of rows) {
    assert.equal(pt[key], portuguese, key);
    assert.equal(en[key], english, key);
  }
  // The paste keys are the platform's: the system's texts name the Mac's.
  assert.equal(Plan.platformText('trialPasteOff', 'mac', pt), 'Colar: desligado. A transcrição continua. O Parlivo copia o texto para Command-V.');
  assert.equal(Plan.platformText('trialPasteOff', 'mac', en), 'Paste: off. Transcription still works. Parlivo copies the text for Command-V.');
  assert.deepEqual(pt.langs, { en: 'inglês', pt: 'português', es: 'espanhol', fr: 'francês', de: 'alemão', multi: 'vários idiomas' });
  assert.deepEqual(en.langs, { en: 'English', pt: 'Portuguese', es: 'Spanish', fr: 'French', de: 'German', multi: 'several languages' });
});

test('texts that name the paste keys say Ctrl+V outside the Mac', async (t) => {
  const cases = [
    ['trialPasteOff', 'linux', pt, 'Colar: desligado. A transcrição continua. O Parlivo copia o texto para Ctrl+V.'],
    ['trialPasteOff', 'windows', en, 'Paste: off. Transcription still works. Parlivo copies the text for Ctrl+V.'],
    ['doneGapAccess', 'linux', pt, 'Colar está desligado, então o Parlivo só copia o texto e você cola com Ctrl+V.'],
    ['doneGapAccess', 'linux', en, 'Pasting is off, so Parlivo only copies the text and you paste it with Ctrl+V.'],
    ['doneGapAccess', 'mac', en, 'Pasting is off, so Parlivo only copies the text and you paste it with Command-V.'],
    ['accessSkipNote', 'linux', pt, 'Se pular, o Parlivo só copia o texto e você cola com Ctrl+V. Dá para permitir depois, nos ajustes do sistema.'],
    ['accessSkipNote', 'mac', pt, 'Se pular, o Parlivo só copia o texto e você cola com Command-V. Dá para permitir depois, nos ajustes do sistema.'],
    ['trialPasteOn', 'linux', en, en.trialPasteOn],
  ];
  for (const [key, platform, table, expected] of cases) {
    await t.test(`${key} on ${platform} (${table === pt ? 'pt' : 'en'})`, () => {
      assert.equal(Plan.platformText(key, platform, table), expected);
    });
  }
  assert.equal(Plan.permissionTexts('accessibility', en, 'linux').skipNote,
    'If you skip this, Parlivo only copies the text and you paste it with Ctrl+V. You can allow it later in system settings.');
  assert.equal(Plan.permissionTexts('accessibility', en, 'mac').skipNote,
    'If you skip this, Parlivo only copies the text and you paste it with Command-V. You can allow it later in system settings.');
});

test('permission texts by role', () => {
  assert.deepEqual(Plan.permissionTexts('microphone', en), {
    title: en.micTitle, body: en.micBody, allow: en.micAllow, open: en.micOpen,
    granted: en.micGranted, denied: en.micDenied, skipNote: en.micSkipNote,
  });
  assert.equal(Plan.permissionTexts('accessibility', pt).open, pt.accessOpen);
  assert.equal(Plan.permissionTexts('input_monitoring', pt).skipNote, pt.inputSkipNote);
});
