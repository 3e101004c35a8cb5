// What both pages take from the shared page module, loaded as Node loads it (no browser): the
// text of a failure, the model the native side recommends, and a progress event's parts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { catalog } from './settings-fixtures.mjs';

const uiDir = process.env.PARLIVO_UI_DIR ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');
const require = createRequire(import.meta.url);
const Kit = require(path.join(uiDir, 'page-kit.js'));

test('a failure shows the native sentence, else the page\'s own, else the message', async (t) => {
  const fallback = 'O download parou.';
  const cases = [
    ['a sentence', 'Espaço insuficiente no disco.', fallback, 'Espaço insuficiente no disco.'],
    ['an empty sentence', '', fallback, fallback],
    ['a script error', { message: 'TypeError: x is undefined' }, fallback, fallback],
    ['a script error without a sentence of the page', { message: 'rede caiu' }, undefined, 'rede caiu'],
    ['an object without a message', { code: 5 }, fallback, fallback],
    ['a bare value', 17, undefined, '17'],
  ];
  for (const [name, error, given, shown] of cases) {
    await t.test(name, () => assert.equal(Kit.errorText(error, given), shown));
  }
});

test('the automatic model is the one the native side marks for the language group, else the catalogue\'s own order', async (t) => {
  const models = catalog();
  const cases = [
    ['pt', 'whisper-large-v3-turbo'], ['es', 'whisper-large-v3-turbo'], ['multi', 'whisper-large-v3-turbo'],
    ['en', 'whisper-small-en'], ['en-US', 'whisper-small-en'],
  ];
  for (const [language, modelId] of cases) {
    await t.test(language, () => assert.equal(Kit.automaticModel(models, language).model_id, modelId));
  }
  assert.equal(Kit.automaticModel([], 'pt'), null);
  // Without the marks: a recommended entry of the language, then any entry of it, then the first.
  const unmarked = models.map((entry) => ({ ...entry, recommended_for: [], is_recommended: false }));
  assert.equal(Kit.automaticModel(unmarked, 'en'), unmarked.find((entry) => entry.language_code === 'en'));
  const flagged = unmarked.map((entry, index) => ({ ...entry, is_recommended: index === unmarked.length - 1 }));
  const last = flagged[flagged.length - 1];
  assert.equal(Kit.automaticModel(flagged, last.language_code), last);
  assert.equal(Kit.automaticModel(unmarked.filter((entry) => entry.language_code !== 'en'), 'en'), unmarked.find((entry) => entry.language_code !== 'en'));
  const english = models.find((entry) => entry.scope === 'en');
  assert.deepEqual([Kit.serves(english, 'en'), Kit.serves(english, 'pt'), Kit.serves(english, 'multi')],
    [true, false, false]);
});

test('a progress event is read into texts and a percent, whatever it carries', () => {
  assert.equal(Kit.readProgress(null), null);
  assert.equal(Kit.readProgress('downloading'), null);
  assert.deepEqual(Kit.readProgress({ status: 'downloading', filename: 'ggml-small.bin', percent: '42.5',
    downloaded_formatted: '200 MB', total_formatted: null, speed_formatted: 7, error_message: null }), {
    filename: 'ggml-small.bin', status: 'downloading', percent: 42.5, downloaded: '200 MB', total: '', speed: '',
    eta: '', error: '' });
  assert.equal(Kit.readProgress({ percent: 'half' }).percent, 0);
  assert.deepEqual([-5, 0, 42, 140, 'x'].map(Kit.barWidth), ['0%', '0%', '42%', '100%', '0%']);
});

test('the microphone level is the loudest level as a percent; a payload without one gives none', () => {
  const cases = [
    [[0.2, 0.58, 0.31], 58], [[0.085, 0.08], 9], [[3.2, 0.1], 100], [[-0.5], 0], [[0.4, 'x'], 40],
    [[], null], [['x'], null], [null, null], [0.5, null], [{ levels: [0.5] }, null],
  ];
  assert.deepEqual(cases.map(([levels]) => Kit.levelPercent(levels)), cases.map(([, percent]) => percent));
});

test('Control or Meta with Q or W names the window command, in either letter case', () => {
  const press = (key, fields = { ctrlKey: true }) => Kit.windowCommand({ key, ...fields });
  assert.deepEqual([press('q'), press('Q'), press('w'), press('W', { metaKey: true })],
    ['quit_app', 'quit_app', 'hide_window', 'hide_window']);
  assert.deepEqual([press('q', {}), press('x'), press(undefined)], [null, null, null]);
});
