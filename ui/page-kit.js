// What the settings and the onboarding page both show, done one way for both: the text of a
// failure, cards built from texts, the window keys, the microphone level, the speech models of
// the catalogue, a download's progress and the disk scan. It keeps nothing: it reads the native
// side's answers and fills the elements it is handed. Loaded by both pages before their own
// script (as the global `PageKit`) and by Node's test runner (module.exports).
(function (root, factory) {
  'use strict';
  const kit = factory();
  if (typeof module === 'object' && module.exports) module.exports = kit;
  else root.PageKit = kit;
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  // ---- failures -------------------------------------------------------------------------------

  // The text of a rejection. The native side rejects with a sentence for the user, shown as it
  // stands; anything else (a script error, a bare value) gives way to the page's own sentence
  // for the failure, and only without one to its message or its printed form.
  function errorText(error, fallback) {
    if (typeof error === 'string' && error !== '') return error;
    if (fallback !== undefined) return fallback;
    if (error && typeof error.message === 'string' && error.message !== '') return error.message;
    return String(error);
  }

  // ---- elements -------------------------------------------------------------------------------

  // An element with its class and text, both optional. Texts always go in as text.
  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // A card: a button made of one span per [class, text] part, in order.
  function card(className, parts) {
    const button = element('button', className);
    button.type = 'button';
    button.append(...parts.map(([partClass, text]) => element('span', partClass, text)));
    return button;
  }

  // A bar's width for a percent, kept within 0 and 100.
  function barWidth(percent) {
    return `${Math.max(0, Math.min(100, Number(percent) || 0))}%`;
  }

  const WINDOW_KEYS = new Map([['q', 'quit_app'], ['w', 'hide_window']]);

  // The window command of a key press: Control (or Meta) with Q quits, with W hides the window;
  // null for any other press.
  function windowCommand(event) {
    if (!(event.ctrlKey || event.metaKey) || typeof event.key !== 'string') return null;
    return WINDOW_KEYS.get(event.key.toLowerCase()) ?? null;
  }

  // The microphone level of a `waveform-data` event: its loudest level as a percent, rounded,
  // within 0 and 100; null for a payload without a level.
  function levelPercent(levels) {
    if (!Array.isArray(levels)) return null;
    const values = levels.map(Number).filter(Number.isFinite);
    if (values.length === 0) return null;
    return Math.max(0, Math.min(100, Math.round(Math.max(...values) * 100)));
  }

  // ---- the catalogue --------------------------------------------------------------------------

  // The recommendation group of a dictation language, as the catalogue's `recommended_for`
  // names them: English, several languages, and Portuguese for every other language.
  function languagePrefix(language) {
    if (language.startsWith('en')) return 'en';
    if (language.startsWith('multi')) return 'multi';
    return 'pt';
  }

  // An English-only model serves only English.
  function serves(entry, language) {
    return !(entry.scope === 'en' && languagePrefix(language) !== 'en');
  }

  // The model the native side recommends for a language: the one whose `recommended_for` names
  // the language's group (the native side marks one for each group, by language and machine).
  // Without that mark, a recommended entry of the group's language, then any entry of it, then
  // the first; an empty catalogue gives null.
  function automaticModel(catalog, language) {
    const prefix = languagePrefix(language);
    return catalog.find((entry) => Array.isArray(entry.recommended_for) && entry.recommended_for.includes(prefix))
      ?? catalog.find((entry) => entry.language_code === prefix && entry.is_recommended === true)
      ?? catalog.find((entry) => entry.language_code === prefix)
      ?? catalog[0]
      ?? null;
  }

  // What a model is good and bad at, in one line.
  function entrySummary(entry) {
    return [entry.advantages || entry.description, entry.disadvantages].filter((text) => text).join(' ');
  }

  const findByFile = (catalog, filename) => catalog.find((entry) => entry.filename === filename);

  // ---- downloads ------------------------------------------------------------------------------

  const textOf = (value) => (typeof value === 'string' ? value : '');

  // A `model-download-progress` event read into its parts, texts empty where missing and the
  // percent 0 where it is no number; null for a payload that is no event.
  function readProgress(progress) {
    if (!progress || typeof progress !== 'object') return null;
    const percent = Number(progress.percent);
    return {
      filename: progress.filename,
      status: progress.status,
      percent: Number.isFinite(percent) ? percent : 0,
      downloaded: textOf(progress.downloaded_formatted),
      total: textOf(progress.total_formatted),
      speed: textOf(progress.speed_formatted),
      eta: textOf(progress.eta_formatted),
      error: textOf(progress.error_message),
    };
  }

  // ---- the disk scan --------------------------------------------------------------------------

  // Scans the disk for models while `button` reads `labels.busy`, then asks `reload` for what
  // the scan changed; resolves to { report, reloaded }. The button is back either way.
  async function scanDisk(invoke, button, labels, reload) {
    button.disabled = true;
    button.textContent = labels.busy;
    try {
      const report = await invoke('scan_for_models', { customFolder: null });
      return { report, reloaded: await invoke(reload, {}) };
    } finally {
      button.disabled = false;
      button.textContent = labels.idle;
    }
  }

  return {
    errorText,
    element,
    card,
    barWidth,
    windowCommand,
    levelPercent,
    languagePrefix,
    serves,
    automaticModel,
    entrySummary,
    findByFile,
    readProgress,
    scanDisk,
  };
});
