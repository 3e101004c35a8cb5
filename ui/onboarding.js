'use strict';
// The onboarding wizard: a first run (language, permissions, speech model, trial, summary) or a
// repair run (only what went missing), as planned by onboarding-plan.js from the setup status.
// Every text comes from the plan's text tables; every outside text is set with textContent.
// Without window.parlivo (an ordinary browser) the page shows sample data and invokes nothing.
(function () {
  const Plan = window.OnboardingPlan;
  const Kit = window.PageKit;
  const api = window.parlivo && typeof window.parlivo.invoke === 'function' ? window.parlivo : null;

  const REFRESH_INTERVAL_MS = 2000;
  const RECHECK_LIMIT_MS = 8000;
  const PREVIEW_DOWNLOAD_TICK_MS = 200;
  const PREVIEW_DOWNLOAD_STEP = 20;
  const METER_SOUND_ABOVE = 8;
  const RESUME_KEY = 'parlivo-resume-permissions';
  const REFRESH_STEPS = ['permission', 'permissions', 'model', 'trial', 'done', 'repair_done'];
  const PASSING_STATES = ['granted', 'not_required'];
  const HIDDEN_MODEL_ID = 'whisper-tiny';
  const SCAN_LABEL = '🔍 Procurar modelos já baixados no computador';
  const SCANNING_LABEL = '⏳ Procurando modelos no computador...';
  const NAMED_LANGUAGES = [['pt', 'Português'], ['en', 'English'], ['es', 'Español'], ['fr', 'Français'],
    ['de', 'Deutsch']];

  const textLanguage = Plan.textLanguage(navigator.language);
  const T = Plan.TEXTS[textLanguage];
  document.documentElement.lang = Plan.documentLanguage(textLanguage);

  const state = {
    // The desktop the native side reports; until then, and when it names none, this one.
    platform: 'linux',
    repair: false,
    repairRun: false,
    language: 'en',
    secondary: '',
    shortcut: 'AltGr',
    mode: 'push-to-talk',
    improve: false,
    permissions: Object.create(null),
    skipped: new Set(),
    modelSkipped: false,
    asked: new Set(),
    model: null,
    modelReady: false,
    downloading: false,
    percent: 0,
    progressLabel: '',
    downloadError: '',
    // The file that was on disk but did not load: a status calling it ready does not lift the error.
    refusedFile: '',
    models: [],
    listenerRunning: false,
    canPaste: false,
    capturing: false,
    captureResult: null,
    captureError: '',
    keySeen: false,
    meter: 0,
    trialArmed: false,
    observeSent: false,
    feedback: '',
    rechecking: false,
    busy: false,
    scanning: false,
    refreshing: false,
    steps: [],
    index: 0,
  };

  const byId = (id) => document.getElementById(id);
  const dom = {
    phase: byId('phase'),
    title: byId('title'),
    progressFill: byId('progress-fill'),
    stepCount: byId('step-count'),
    body: byId('body'),
    choices: byId('choices'),
    trialCard: byId('trial-card'),
    trialFill: byId('trial-fill'),
    trialMeterLabel: byId('trial-meter-label'),
    trialResults: byId('trial-results'),
    modelCard: byId('model-card'),
    modelKicker: byId('model-kicker'),
    modelName: byId('model-name'),
    modelMeta: byId('model-meta'),
    modelProgress: byId('model-progress'),
    modelFill: byId('model-fill'),
    modelProgressLabel: byId('model-progress-label'),
    rescan: byId('onboarding-rescan-btn'),
    gaps: byId('gaps'),
    status: byId('status'),
    primary: byId('primary'),
    back: byId('back'),
    secondary: byId('secondary'),
    restart: byId('restart'),
    reveal: byId('reveal-app'),
    skip: byId('skip'),
    skipNote: byId('skip-note'),
    improveRow: null,
    improveBox: null,
    improveLabel: null,
  };

  let primaryAction = null;
  let secondaryAction = null;

  // ---- small helpers -------------------------------------------------------------------------

  const fill = Plan.fillTemplate;
  // A text that names the paste keys, in this platform's keys.
  const pasteText = (key) => Plan.platformText(key, state.platform, T);
  const currentStep = () => state.steps[state.index];
  const onStep = (kind) => { const step = currentStep(); return Boolean(step) && step.kind === kind; };
  const isPassing = (permissionState) => PASSING_STATES.includes(permissionState);
  const nonEmptyText = (value) => (typeof value === 'string' && value !== '' ? value : '');

  const { errorText } = Kit;

  // Always a promise: a bridge that throws at once counts as a rejection.
  function invoke(command, args) {
    try {
      return Promise.resolve(api ? api.invoke(command, args) : preview.invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function setStatus(text, positive) {
    dom.status.textContent = text;
    dom.status.classList.toggle('positive', Boolean(text) && positive === true);
    dom.status.classList.toggle('error', Boolean(text) && positive !== true);
  }

  function setHeader(phase, title) {
    dom.phase.textContent = phase;
    dom.title.textContent = title;
  }

  function setPrimary(label, action) {
    dom.primary.textContent = label;
    primaryAction = action;
  }

  function showButton(button, label, action) {
    button.textContent = label;
    button.hidden = false;
    if (button === dom.secondary) secondaryAction = action;
  }

  function showSkip(label, note) {
    dom.skip.textContent = label;
    dom.skip.hidden = false;
    if (note) {
      dom.skipNote.textContent = note;
      dom.skipNote.hidden = false;
    }
  }

  // Enables the footer's buttons from the busy, downloading and recording flags.
  function syncControls() {
    const step = currentStep();
    dom.primary.disabled = state.busy || (Boolean(step) && step.kind === 'model' && state.downloading);
    dom.back.disabled = state.busy || state.downloading || state.capturing;
  }

  function permissionMap(list) {
    const map = Object.create(null);
    for (const permission of Array.isArray(list) ? list : []) {
      if (permission && typeof permission.id === 'string' && typeof permission.state === 'string') {
        map[permission.id] = permission.state;
      }
    }
    return map;
  }

  // The catalogue the wizard offers: everything but the tiny model, kept for live previews.
  function visibleCatalogue() {
    const list = state.models.filter((entry) => entry && entry.model_id !== HIDDEN_MODEL_ID);
    if (list.length > 0) return list;
    return state.model ? [state.model] : [];
  }

  const findVisible = (filename) => (filename ? Kit.findByFile(visibleCatalogue(), filename) : undefined);

  function choices() {
    return {
      language: state.language,
      secondaryLanguage: state.secondary || '',
      shortcut: state.shortcut,
      mode: state.mode,
    };
  }

  const saveProgress = () => invoke('save_setup_progress', choices());

  // ---- status ---------------------------------------------------------------------------------

  // The first status of the page: choices, catalogue, model and plan.
  function applyStatus(status) {
    const config = (status && status.config) || {};
    state.platform = nonEmptyText(status.platform) || 'linux';
    state.repair = status.repair === true;
    state.repairRun = status.onboarding_complete === true;
    state.language = nonEmptyText(config.language) || state.language;
    const secondary = typeof config.secondary_language === 'string' ? config.secondary_language : '';
    state.secondary = secondary === state.language || state.language === 'multi' ? '' : secondary;
    state.shortcut = nonEmptyText(config.shortcut) || 'AltGr';
    state.mode = nonEmptyText(config.mode) || 'push-to-talk';
    state.models = Array.isArray(status.models) ? status.models : [];
    state.listenerRunning = status.listener_running === true;
    state.canPaste = status.can_paste !== false;
    state.permissions = permissionMap(status.permissions);
    const visible = visibleCatalogue();
    const active = findVisible(status.active_model_filename);
    const recommended = status.recommended || null;
    state.model = status.model_ready === true
      ? (active || recommended || visible[0] || null)
      : (recommended || active || visible[0] || null);
    state.modelReady = status.model_ready === true;
    state.steps = Plan.planSteps(status);
    state.index = 0;
  }

  // A later status (refresh, scan): live facts only; the plan and the choices stay.
  function absorbStatus(status) {
    if (!status || typeof status !== 'object') return;
    state.listenerRunning = status.listener_running === true;
    state.canPaste = status.can_paste !== false;
    state.permissions = permissionMap(status.permissions);
    if (Array.isArray(status.models) && status.models.length > 0) state.models = status.models;
    if (status.model_ready === true && status.active_model_filename) {
      const active = findVisible(status.active_model_filename);
      if (active) state.model = active;
    } else if (status.recommended) {
      const current = state.model ? findVisible(state.model.filename) : undefined;
      state.model = current || status.recommended;
    }
    // A model that is ready now (adopted from disk, say) lifts a failed download's error.
    const readyFile = status.model_ready === true ? status.active_model_filename : undefined;
    if (state.downloadError && state.model && readyFile === state.model.filename && readyFile !== state.refusedFile) {
      state.downloadError = '';
    }
    state.modelReady = state.downloadError
      ? false
      : status.model_ready === true || Boolean(state.model && state.model.is_downloaded === true);
  }

  // ---- drawing --------------------------------------------------------------------------------

  function draw() {
    const step = currentStep();
    if (!step) return;
    const total = state.steps.length;
    dom.progressFill.style.width = `${((state.index + 1) / total) * 100}%`;
    dom.stepCount.textContent = fill(T.stepCount, { n: state.index + 1, total });

    dom.body.textContent = '';
    dom.choices.replaceChildren();
    dom.choices.hidden = false;
    dom.modelCard.hidden = true;
    dom.trialCard.hidden = true;
    dom.modelProgress.hidden = true;
    dom.gaps.replaceChildren();
    dom.gaps.hidden = true;
    if (dom.improveRow) dom.improveRow.hidden = true;
    for (const button of [dom.secondary, dom.restart, dom.reveal, dom.skip]) {
      button.hidden = true;
      button.disabled = false;
    }
    dom.skipNote.hidden = true;
    setStatus('');
    secondaryAction = null;
    primaryAction = null;

    if (step.kind !== 'trial') state.trialArmed = false;
    DRAWERS[step.kind](step);

    if ((step.kind === 'permissions' || step.kind === 'permission') && state.feedback) {
      setStatus(state.feedback, state.feedback === T.permissionChecked);
    }
    setObserveMode(step.kind === 'trial');
    dom.back.textContent = T.back;
    dom.back.hidden = state.index === 0 || state.repair || state.repairRun;
    syncControls();
  }

  function addChoiceBlock(heading, hint, options, selected, pick) {
    const block = Kit.element('div', 'choice-block');
    block.append(Kit.element('div', 'choice-heading', heading));
    if (hint) block.append(Kit.element('div', 'choice-hint', hint));
    const grid = Kit.element('div', 'choice-grid');
    for (const [value, label] of options) {
      const card = Kit.card(value === selected ? 'choice selected' : 'choice', [['choice-title', label]]);
      card.dataset.value = value;
      card.setAttribute('aria-pressed', String(value === selected));
      card.addEventListener('click', () => pick(value));
      grid.append(card);
    }
    block.append(grid);
    dom.choices.append(block);
  }

  function drawLanguage() {
    setHeader(T.phaseLanguage, T.languageTitle);
    dom.body.textContent = T.languageBody;
    setPrimary(T.continue, continueFromLanguage);
    addChoiceBlock(T.languagePrimary, null, [...NAMED_LANGUAGES, ['multi', T.languageMulti]], state.language,
      (value) => {
        state.language = value;
        if (value === 'multi' || value === state.secondary) state.secondary = '';
        draw();
      });
    if (state.language === 'multi') {
      state.secondary = '';
      return;
    }
    const others = NAMED_LANGUAGES.filter(([value]) => value !== state.language);
    addChoiceBlock(T.languageSecondary, T.languageSecondaryHint, [['', T.languageSecondaryNone], ...others],
      state.secondary, (value) => {
        state.secondary = value;
        draw();
      });
  }

  // The denied view's extra buttons: check again everywhere, restart and reveal only on macOS.
  function drawRecovery(id) {
    showButton(dom.secondary, T.checkAgain, () => recheck(id));
    dom.secondary.disabled = state.rechecking;
    if (state.platform !== 'mac') return;
    if (id === 'input_monitoring') showButton(dom.restart, T.restartParlivo);
    if (id === 'input_monitoring' || id === 'accessibility') {
      dom.body.textContent = `${dom.body.textContent} ${T.addAppHint}`;
      showButton(dom.reveal, T.revealApp);
    }
  }

  function drawPermissions(step) {
    setHeader(T.phasePermissions, T.permissionsTitle);
    dom.body.textContent = T.permissionsBody;
    const id = Plan.pendingPermission(step, state.permissions, state.skipped);
    if (!id) {
      setStatus(T.permissionsContinue, true);
      setPrimary(T.continue, moveOn);
      return;
    }
    const texts = Plan.permissionTexts(id, T, state.platform);
    const permissionState = state.permissions[id] || 'not_determined';
    if (permissionState === 'denied' || state.asked.has(id)) {
      dom.body.textContent = `${texts.body} ${T.recheckHint}`;
      setStatus(texts.denied, false);
      setPrimary(texts.open, () => openSettings(id));
      drawRecovery(id);
    } else {
      setStatus(texts.title, true);
      setPrimary(texts.allow, () => requestPermission(id));
    }
    showSkip(T.skip, texts.skipNote);
  }

  function drawPermission(step) {
    const id = step.id;
    const texts = Plan.permissionTexts(id, T, state.platform);
    setHeader(T.phasePermissions, texts.title);
    dom.body.textContent = texts.body;
    const permissionState = state.permissions[id] || 'not_determined';
    if (isPassing(permissionState)) {
      setStatus(texts.granted, true);
      setPrimary(T.continue, moveOn);
      return;
    }
    if (permissionState === 'denied' || state.asked.has(id)) {
      setStatus(texts.denied, false);
      setPrimary(texts.open, () => openSettings(id));
      drawRecovery(id);
    } else {
      setPrimary(texts.allow, () => requestPermission(id));
    }
    showSkip(T.skip, texts.skipNote);
  }

  function updateDownloadPanel() {
    dom.modelProgress.hidden = false;
    dom.modelFill.style.width = Kit.barWidth(state.percent);
    dom.modelProgressLabel.textContent = state.progressLabel || T.downloading;
    dom.rescan.hidden = true;
    dom.primary.textContent = T.downloading;
    dom.primary.disabled = true;
  }

  function drawModel() {
    setHeader(T.phaseModel, T.modelTitle);
    const model = state.model;
    const name = model ? model.display_name : '';
    const size = model && model.approximate_size_mb ? model.approximate_size_mb : undefined;
    dom.body.textContent = state.modelReady
      ? fill(T.modelReady, { name })
      : fill(T.modelBody, { name, language: T.langs[state.language] || T.langs.multi, size });
    dom.modelCard.hidden = false;
    dom.modelKicker.textContent = state.modelReady ? T.modelInstalled : T.modelKicker;
    dom.modelName.textContent = name || '';
    dom.modelMeta.textContent = size !== undefined ? `${size} MB` : '';
    dom.rescan.hidden = state.modelReady || state.downloading;
    dom.rescan.disabled = state.scanning;
    dom.rescan.textContent = state.scanning ? SCANNING_LABEL : SCAN_LABEL;

    if (state.downloading) {
      setPrimary(T.downloading, null);
      updateDownloadPanel();
    } else if (state.modelReady) {
      setPrimary(T.continue, verifyModel);
    } else if (state.downloadError) {
      setStatus(state.downloadError, false);
      setPrimary(T.retry, downloadModel);
      showSkip(T.modelSkip, T.modelSkipNote);
    } else {
      setPrimary(T.download, downloadModel);
      showSkip(T.modelSkip, T.modelSkipNote);
    }
  }

  function meterLabel() {
    if (!state.capturing) return T.trialMeterIdle;
    return state.meter > METER_SOUND_ABOVE ? T.trialMeterSound : T.trialMeterSilence;
  }

  function updateMeter() {
    dom.trialFill.style.width = `${state.meter}%`;
    dom.trialMeterLabel.textContent = meterLabel();
  }

  function trialLines() {
    const lines = [];
    if (state.keySeen) lines.push(T.trialHotkeySeen);
    else lines.push(state.listenerRunning ? T.trialHotkeyWait : T.trialHotkeyDown);
    lines.push(state.canPaste ? T.trialPasteOn : pasteText('trialPasteOff'));
    const result = state.captureResult;
    if (result) {
      if (typeof result.error === 'string' && result.error !== '') lines.push(result.error);
      else if (typeof result.transcript === 'string' && result.transcript.trim() !== '') lines.push(result.transcript);
      else lines.push(result.heard === true ? T.trialHeardEmpty : T.trialSilent);
    }
    if (state.captureError) lines.push(state.captureError);
    return lines;
  }

  function drawTrial() {
    if (!state.trialArmed) {
      state.trialArmed = true;
      state.keySeen = false;
      state.captureResult = null;
      state.captureError = '';
    }
    setHeader(T.phaseTrial, T.trialTitle);
    dom.body.textContent = state.modelReady ? T.trialBody : `${T.trialBody} ${T.trialNoModel}`;
    dom.trialCard.hidden = false;
    updateMeter();
    dom.trialResults.replaceChildren(...trialLines().map((line) => Kit.element('li', '', line)));
    setPrimary(state.capturing ? T.trialStop : T.trialRecord, recordOrStop);
    if (state.canPaste) showButton(dom.secondary, T.trialPasteButton, pasteTest);
    showSkip(T.trialSkip);
  }

  // What still keeps dictation from working, for the summaries.
  function gapLines() {
    const lines = [];
    const off = (id) => {
      const permissionState = state.permissions[id];
      return (permissionState !== undefined && !isPassing(permissionState)) || state.skipped.has(id);
    };
    if (off('microphone')) lines.push(T.doneGapMic);
    if (Object.prototype.hasOwnProperty.call(state.permissions, 'input_monitoring')) {
      if (off('input_monitoring')) lines.push(T.doneGapInput);
      else if (!state.listenerRunning) lines.push(T.doneGapListener);
    } else if (!state.listenerRunning) {
      lines.push(T.doneGapListener);
    }
    if (off('accessibility')) lines.push(pasteText('doneGapAccess'));
    if (!state.modelReady) lines.push(T.doneGapModel);
    return lines;
  }

  function showGaps(intro, lines) {
    const list = Kit.element('ul', 'gaps-list');
    list.append(...lines.map((line) => Kit.element('li', '', line)));
    dom.gaps.replaceChildren(Kit.element('div', 'gaps-intro', intro), list);
    dom.gaps.hidden = false;
  }

  // The improve-phrasing row, made once and placed before the gap list.
  function showImproveRow() {
    if (!dom.improveRow) {
      const row = Kit.element('label', 'improve-row');
      row.id = 'improve-row';
      const box = Kit.element('input');
      box.type = 'checkbox';
      box.id = 'check-improve';
      box.addEventListener('change', () => { state.improve = box.checked; });
      const label = Kit.element('span');
      row.append(box, label);
      dom.gaps.before(row);
      dom.improveRow = row;
      dom.improveBox = box;
      dom.improveLabel = label;
    }
    dom.improveLabel.textContent = T.improveLabel;
    dom.improveBox.checked = state.improve;
    dom.improveRow.hidden = false;
  }

  function drawDone() {
    const gaps = gapLines();
    setHeader(gaps.length > 0 ? T.phaseCheck : T.phaseDone, gaps.length > 0 ? T.doneAlmost : T.doneTitle);
    const key = Plan.keyName(state.shortcut, state.platform, T);
    const sentences = [];
    if (state.modelReady && state.model && state.model.display_name) {
      sentences.push(fill(T.doneModel, { name: state.model.display_name }));
    }
    sentences.push(fill(T.doneKey, { key }));
    sentences.push(fill(state.mode === 'toggle' ? T.doneToggle : T.doneHold, { key }));
    sentences.push(T.doneWhere);
    dom.body.textContent = sentences.join(' ');
    dom.choices.hidden = true;
    showImproveRow();
    if (gaps.length > 0) showGaps(T.doneGapIntro, gaps);
    setPrimary(T.start, completeOnboarding);
  }

  function drawRepairDone() {
    setHeader(T.phasePermissions, T.repairDoneTitle);
    dom.body.textContent = T.repairDoneBody;
    dom.choices.hidden = true;
    const gaps = gapLines();
    if (gaps.length > 0) showGaps(T.repairDoneGaps, gaps);
    setPrimary(T.backToMenu, finishRepair);
  }

  const DRAWERS = {
    language: drawLanguage,
    permissions: drawPermissions,
    permission: drawPermission,
    model: drawModel,
    trial: drawTrial,
    done: drawDone,
    repair_done: drawRepairDone,
  };

  function setObserveMode(on) {
    if (on === state.observeSent) return;
    state.observeSent = on;
    // Observe mode only serves the key test; its failures are ignored.
    if (api) invoke('set_hotkey_observe', { on }).catch(() => {});
  }

  // ---- moving ---------------------------------------------------------------------------------

  function moveOn() {
    if (state.index >= state.steps.length - 1) return;
    state.index += 1;
    state.downloadError = '';
    draw();
  }

  function moveBack() {
    if (state.busy || state.downloading || state.capturing || state.index === 0) return;
    state.index -= 1;
    state.downloadError = '';
    draw();
  }

  async function skipStep() {
    // A skip while a command of the step runs would leave that command's result to another step.
    if (state.busy) return;
    const step = currentStep();
    if (!step) return;
    if (step.kind === 'trial' && state.capturing) {
      state.busy = true;
      syncControls();
      try {
        await invoke('finish_capture_test', {});
      } catch (error) {
        state.captureError = errorText(error, T.modelFailed);
      }
      state.busy = false;
      state.capturing = false;
      state.meter = 0;
    }
    if (step.kind === 'permissions') {
      const id = Plan.pendingPermission(step, state.permissions, state.skipped);
      if (id) state.skipped.add(id);
      if (Plan.pendingPermission(step, state.permissions, state.skipped)) {
        draw();
        return;
      }
    } else if (step.kind === 'permission') {
      state.skipped.add(step.id);
    } else if (step.kind === 'model') {
      state.modelSkipped = true;
    }
    moveOn();
  }

  // ---- language -------------------------------------------------------------------------------

  async function continueFromLanguage() {
    if (state.busy) return;
    state.busy = true;
    syncControls();
    try {
      const status = await saveProgress();
      if (status && Array.isArray(status.models)) state.models = status.models;
      const active = status && status.model_ready === true ? findVisible(status.active_model_filename) : undefined;
      state.model = active || (status && status.recommended) || null;
      state.modelReady = Boolean(status && status.model_ready === true && state.model);
      state.downloadError = '';
      state.busy = false;
      moveOn();
    } catch (error) {
      state.busy = false;
      draw();
      setStatus(errorText(error), false);
    }
  }

  // ---- permissions ----------------------------------------------------------------------------

  async function requestPermission(id) {
    if (state.busy || state.asked.has(id)) return;
    state.asked.add(id);
    state.busy = true;
    draw();
    try {
      const answer = await invoke('request_permission', { id });
      if (answer && typeof answer.state === 'string') state.permissions[id] = answer.state;
    } catch {
      // A failed request leaves the state as it was; the redraw shows the recovery view.
    }
    state.busy = false;
    draw();
  }

  // Re-checks every permission, bounded by RECHECK_LIMIT_MS; an answer after the limit is
  // dropped with the race it lost.
  async function recheck(id) {
    if (state.rechecking) return;
    state.rechecking = true;
    dom.secondary.disabled = true;
    setStatus(T.checkingPermission, true);
    const startIndex = state.index;
    let timer = null;
    const limit = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(T.permissionTimeout), RECHECK_LIMIT_MS);
    });
    try {
      const list = await Promise.race([invoke('check_setup_permissions', {}), limit]);
      for (const permission of Array.isArray(list) ? list : []) {
        if (permission && typeof permission.id === 'string' && typeof permission.state === 'string') {
          state.permissions[permission.id] = permission.state;
        }
      }
      state.rechecking = false;
      if (state.index !== startIndex) return;
      const granted = isPassing(state.permissions[id]);
      state.feedback = granted ? T.permissionChecked : T.permissionStillOff;
      const step = currentStep();
      const done = step.kind === 'permission'
        ? granted
        : !Plan.pendingPermission(step, state.permissions, state.skipped);
      if (done) {
        state.feedback = '';
        moveOn();
      } else {
        draw();
      }
    } catch (error) {
      state.rechecking = false;
      if (state.index !== startIndex) return;
      state.feedback = errorText(error);
      draw();
    } finally {
      clearTimeout(timer);
      state.rechecking = false;
      dom.secondary.disabled = false;
    }
  }

  async function openSettings(id) {
    try {
      await invoke('open_permission_settings', { id });
    } catch (error) {
      setStatus(errorText(error), false);
    }
  }

  async function restartApp() {
    try {
      await saveProgress();
      localStorage.setItem(RESUME_KEY, '1');
      await invoke('relaunch_app', {});
    } catch (error) {
      setStatus(errorText(error), false);
    }
  }

  async function revealApp() {
    try {
      await invoke('reveal_app_in_finder', {});
    } catch (error) {
      setStatus(errorText(error), false);
    }
  }

  // ---- model ----------------------------------------------------------------------------------

  async function verifyModel() {
    if (state.busy || !state.model) return;
    const filename = state.model.filename;
    state.busy = true;
    draw();
    setStatus(T.modelVerify, true);
    try {
      await saveProgress();
      await invoke('verify_speech_model', { filename });
      state.modelReady = true;
      state.modelSkipped = false;
      state.refusedFile = '';
      state.busy = false;
      moveOn();
    } catch (error) {
      state.busy = false;
      state.modelReady = false;
      state.downloadError = errorText(error, T.modelFailed);
      state.refusedFile = filename;
      draw();
    }
  }

  async function downloadModel() {
    const model = state.model;
    if (!model || state.downloading || state.busy) return;
    try {
      await saveProgress();
    } catch (error) {
      state.downloadError = errorText(error, T.modelFailed);
      draw();
      return;
    }
    state.downloading = true;
    state.downloadError = '';
    state.percent = 0;
    state.progressLabel = '';
    draw();
    let downloaded = false;
    try {
      await invoke('download_model', { url: model.download_url, filename: model.filename });
      downloaded = true;
      await invoke('verify_speech_model', { filename: model.filename });
      state.modelReady = true;
      state.modelSkipped = false;
      state.refusedFile = '';
      state.downloading = false;
    } catch (error) {
      state.downloading = false;
      state.downloadError = errorText(error, T.modelFailed);
      if (downloaded) state.refusedFile = model.filename;
    }
    draw();
  }

  function onDownloadProgress(payload) {
    const progress = Kit.readProgress(payload);
    if (!progress || !state.model || progress.filename !== state.model.filename) return;
    if (progress.status === 'downloading') {
      const wasDownloading = state.downloading;
      state.downloading = true;
      state.percent = progress.percent;
      state.progressLabel = [progress.downloaded, progress.total, progress.speed].filter((part) => part !== '').join(' · ');
      if (onStep('model')) {
        if (wasDownloading) updateDownloadPanel();
        else draw();
      }
    } else if (progress.status === 'completed') {
      state.modelReady = true;
      state.downloading = false;
      if (onStep('model')) draw();
    } else if (progress.status === 'error') {
      state.downloading = false;
      state.downloadError = progress.error || T.modelFailed;
      if (onStep('model')) draw();
    }
  }

  // The scan's message, in Portuguese only.
  function scanMessage(report) {
    const found = report && Array.isArray(report.discovered_models) ? report.discovered_models : [];
    const names = found.map((model) => (model && typeof model.filename === 'string' ? model.filename : ''));
    const total = report && Number(report.total_found) > 0 ? Number(report.total_found) : 0;
    if (total > 0 && state.language !== 'en' && names.every((name) => name.includes('.en.'))) {
      const language = Plan.TEXTS.pt.langs[state.language] || 'português';
      return `Modelo encontrado: ${names.join(', ')}. Modelos com final ".en" são exclusivos para inglês. ` +
        `Para ${language}, baixe o modelo recomendado.`;
    }
    if (total > 0) return `Encontrado(s) ${total} modelo(s) no computador: ${names.join(', ')}`;
    return 'Nenhum modelo novo encontrado nas pastas verificadas.';
  }

  async function scanDisk() {
    if (state.scanning) return;
    state.scanning = true;
    try {
      const { report, reloaded } = await Kit.scanDisk(invoke, dom.rescan, { busy: SCANNING_LABEL, idle: SCAN_LABEL },
        'get_setup_status');
      absorbStatus(reloaded);
      state.scanning = false;
      draw();
      setStatus(scanMessage(report), true);
    } catch (error) {
      state.scanning = false;
      setStatus(errorText(error), false);
    }
  }

  // ---- trial ----------------------------------------------------------------------------------

  async function recordOrStop() {
    if (state.busy) return;
    try {
      await saveProgress();
    } catch (error) {
      setStatus(errorText(error), false);
      return;
    }
    state.busy = true;
    syncControls();
    try {
      if (!state.capturing) {
        state.captureError = '';
        state.captureResult = null;
        state.meter = 0;
        await invoke('start_capture_test', {});
        state.capturing = true;
      } else {
        const result = await invoke('finish_capture_test', {});
        state.captureResult = result && typeof result === 'object' ? result : null;
        state.capturing = false;
        state.meter = 0;
      }
    } catch (error) {
      state.capturing = false;
      state.captureError = errorText(error, T.modelFailed);
    }
    state.busy = false;
    draw();
  }

  function onWaveform(levels) {
    const level = Kit.levelPercent(levels);
    if (!state.capturing || level === null) return;
    state.meter = level;
    if (onStep('trial')) updateMeter();
  }

  async function pasteTest() {
    if (!state.canPaste) {
      setStatus(pasteText('trialPasteOff'), false);
      return;
    }
    try {
      const answer = await invoke('paste_probe', {});
      setStatus(typeof answer === 'string' ? answer : '', true);
    } catch (error) {
      setStatus(errorText(error), false);
    }
  }

  // ---- endings --------------------------------------------------------------------------------

  async function completeOnboarding() {
    if (state.busy) return;
    state.busy = true;
    syncControls();
    const finish = {
      language: state.language,
      secondary_language: state.secondary || '',
      shortcut: state.shortcut,
      mode: state.mode,
      skipped_permissions: [...state.skipped],
      skipped_model: state.modelSkipped,
      improve_phrasing: state.improve,
    };
    try {
      await invoke('complete_onboarding', { finish });
      // The native side hides the window and takes over; the page stays busy.
    } catch (error) {
      state.busy = false;
      syncControls();
      setStatus(errorText(error), false);
    }
  }

  async function finishRepair() {
    if (state.busy) return;
    state.busy = true;
    syncControls();
    try {
      await invoke('finish_permission_repair', { skipped: [...state.skipped] });
    } catch (error) {
      state.busy = false;
      syncControls();
      setStatus(errorText(error), false);
    }
  }

  // ---- live refresh ---------------------------------------------------------------------------

  const refreshBlocked = () => state.downloading || state.capturing || state.busy || state.rechecking;

  async function refresh() {
    const step = currentStep();
    if (!step || !REFRESH_STEPS.includes(step.kind) || refreshBlocked() || state.refreshing) return;
    state.refreshing = true;
    try {
      const status = await invoke('get_setup_status', {});
      // A command that started meanwhile sets the state itself; this answer would be older.
      if (!refreshBlocked() && currentStep() && REFRESH_STEPS.includes(currentStep().kind)) {
        absorbStatus(status);
        draw();
      }
    } catch (error) {
      setStatus(errorText(error), false);
    } finally {
      state.refreshing = false;
    }
  }

  // ---- preview mode ---------------------------------------------------------------------------

  const preview = (() => {
    const entry = {
      model_id: 'whisper-base-en',
      display_name: 'Whisper Base (English)',
      filename: 'ggml-base.en.bin',
      approximate_size_mb: 148,
      download_url: '',
      is_downloaded: false,
    };
    const twoLetters = String(navigator.language || '').slice(0, 2).toLowerCase();
    const language = ['en', 'pt', 'es', 'fr', 'de'].includes(twoLetters) ? twoLetters : 'multi';
    const permissionList = () => ['microphone', 'input_monitoring', 'accessibility']
      .map((id) => ({ id, state: state.permissions[id] || 'not_determined', required: true }));

    function status() {
      return {
        onboarding_complete: false,
        repair: false,
        platform: 'mac',
        permissions: permissionList(),
        config: {
          language, secondary_language: '', shortcut: 'AltGr', mode: 'push-to-talk',
          skipped_permissions: [], skipped_model: false,
        },
        recommended: entry,
        models: [entry],
        model_ready: state.modelReady,
        active_model_filename: state.modelReady ? entry.filename : null,
        listener_running: false,
        can_paste: true,
      };
    }

    function download(filename) {
      return new Promise((resolve) => {
        let percent = 0;
        const tick = () => {
          percent += PREVIEW_DOWNLOAD_STEP;
          if (percent < 100) {
            onDownloadProgress({ percent, filename, status: 'downloading',
              downloaded_formatted: `${Math.round((entry.approximate_size_mb * percent) / 100)} MB`,
              total_formatted: `${entry.approximate_size_mb} MB`, speed_formatted: '' });
            setTimeout(tick, PREVIEW_DOWNLOAD_TICK_MS);
          } else {
            onDownloadProgress({ percent: 100, filename, status: 'completed' });
            resolve(filename);
          }
        };
        setTimeout(tick, PREVIEW_DOWNLOAD_TICK_MS);
      });
    }

    const answers = {
      get_setup_status: () => status(),
      save_setup_progress: () => status(),
      request_permission: (args) => ({ id: args.id, state: 'granted', required: true }),
      check_setup_permissions: () => permissionList(),
      download_model: (args) => download(args.filename),
      scan_for_models: () => ({ scanned_roots: [], discovered_models: [], total_found: 0 }),
      start_capture_test: () => Promise.reject(T.trialNoModel),
      finish_capture_test: () => ({ transcript: '', heard: false, sample_count: 0, error: null }),
      paste_probe: () => T.trialPasteOn,
    };

    return {
      status,
      invoke(command, args) {
        const answer = answers[command];
        return Promise.resolve(answer ? answer(args || {}) : null);
      },
    };
  })();

  // ---- wiring ---------------------------------------------------------------------------------

  dom.primary.addEventListener('click', () => {
    if (!dom.primary.disabled && primaryAction) primaryAction();
  });
  dom.secondary.addEventListener('click', () => {
    if (!dom.secondary.disabled && secondaryAction) secondaryAction();
  });
  dom.back.addEventListener('click', moveBack);
  dom.skip.addEventListener('click', skipStep);
  dom.restart.addEventListener('click', restartApp);
  dom.reveal.addEventListener('click', revealApp);
  dom.rescan.addEventListener('click', scanDisk);
  // A missing icon leaves its place empty rather than a broken-image mark.
  const icon = document.querySelector('.icon');
  const hideIcon = () => { icon.style.visibility = 'hidden'; };
  icon.addEventListener('error', hideIcon);
  if (icon.complete && icon.naturalWidth === 0) hideIcon();

  document.addEventListener('keydown', (event) => {
    const command = Kit.windowCommand(event);
    if (!command) return;
    event.preventDefault();
    if (api) invoke(command, {}).catch((error) => setStatus(errorText(error), false));
  });

  function takeResumeFlag() {
    try {
      if (localStorage.getItem(RESUME_KEY) !== '1') return false;
      localStorage.removeItem(RESUME_KEY);
      return true;
    } catch {
      return false;
    }
  }

  async function load() {
    if (!api) {
      applyStatus(preview.status());
      draw();
      return;
    }
    try {
      const listening = [
        api.listen('hotkey-probe', () => {
          state.keySeen = true;
          if (onStep('trial')) draw();
        }),
        api.listen('waveform-data', onWaveform),
      ];
      window.addEventListener('focus', refresh);
      setInterval(refresh, REFRESH_INTERVAL_MS);
      listening.push(api.listen('model-download-progress', onDownloadProgress));
      const status = await invoke('get_setup_status', {});
      applyStatus(status || {});
      if (takeResumeFlag()) {
        const first = state.steps.findIndex((step) => step.kind === 'permissions' || step.kind === 'permission');
        if (first >= 0) state.index = first;
      }
      if (state.steps.length === 0) {
        await invoke('finish_permission_repair', { skipped: [] });
        return;
      }
      draw();
      await Promise.all(listening);
    } catch (error) {
      setStatus(errorText(error), false);
    }
  }

  load();
})();
