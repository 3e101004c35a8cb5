'use strict';

// The settings window's page. It reaches the native side only through window.parlivo
// (invoke and listen); without that object it runs in preview mode with sample data.
(() => {
  const Kit = window.PageKit;
  const api = window.parlivo ?? null;

  const LANGUAGES = [
    { value: '', flag: '—', name: 'Nenhum', primary: false, secondary: true },
    { value: 'pt', flag: '🇧🇷', name: 'Português', primary: true, secondary: true },
    { value: 'en', flag: '🇺🇸', name: 'English', primary: true, secondary: true },
    { value: 'es', flag: '🇪🇸', name: 'Español', primary: true, secondary: true },
    { value: 'fr', flag: '🇫🇷', name: 'Français', primary: true, secondary: true },
    { value: 'de', flag: '🇩🇪', name: 'Deutsch', primary: true, secondary: true },
    { value: 'multi', flag: '🌐', name: 'Multilíngue', primary: true, secondary: false },
  ];

  const DICTIONARY_DEBOUNCE_MS = 400;
  const SCAN_FEEDBACK_MS = 8000;
  const PREVIEW_TICK_MS = 120;
  const PREVIEW_STEP_PERCENT = 4;

  const TEXT = {
    subtitleChosen: 'Você escolheu este modelo. Para esta língua e esta máquina, a recomendação é ',
    subtitleFallback: 'O Parlivo escolhe o modelo pela língua e pela velocidade desta máquina.',
    chipIdle: 'Não Baixado',
    chipActive: 'Baixando...',
    chipComplete: '✓ Instalado',
    downloadError: 'Falha de conexão com o servidor de modelos.',
    scanButton: '🔍 Varrer Disco por Modelos',
    scanBusy: '⏳ Varrendo disco...',
    scanRunning: 'Varrendo pastas do usuário e caches em busca de modelos...',
    scanFailed: 'Falha na varredura: ',
    checkButton: 'Verificar agora',
    checkBusy: 'Verificando…',
    checkFailed: 'Falha ao verificar atualizações.',
    loadCheckFailed: 'Não foi possível verificar atualizações agora.',
    installFailed: 'Falha ao instalar a atualização.',
    installing: 'Baixando atualização…',
    headerDownloading: 'Baixando…',
    headerRestarting: 'Reiniciando…',
    headerRetry: 'Tentar de novo',
    headerUpdate: 'Atualizar',
    checkedAt: 'Última verificação às',
    triedAt: 'Última tentativa às',
    previewUpdate: 'Pré-visualização no navegador — atualizações só no app.',
    saveFailed: 'Não foi possível salvar a alteração.',
    unsaved: 'A alteração já vale, mas não foi salva: ela se perde quando o Parlivo reiniciar.',
  };

  // How the native side words a refused save whose change already took effect in memory.
  const SAVE_ERROR_PREFIX = 'Erro ao salvar: ';

  const PREVIEW_CATALOG = [
    sampleEntry('pt', 'any', 'whisper-large-v3-turbo', 'Whisper Large v3 Turbo', 'Multilíngue',
      'A melhor pontuação e o melhor português, e também cobre outras línguas.',
      'Cerca de 1,6 GB e mais lento que o Small. Numa máquina com pouca memória o Small responde melhor.',
      'ggml-large-v3-turbo.bin', 1600, '~1,5 GB RAM',
      'Recomendado para português e para várias línguas numa máquina folgada.', ['pt', 'multi']),
    sampleEntry('pt', 'any', 'whisper-small', 'Whisper Small', 'Multilíngue',
      'Português e outras línguas num arquivo bem menor que o Turbo.',
      'Erra mais acentuação e pontuação do que o Turbo.',
      'ggml-small.bin', 466, '~800 MB RAM',
      'Recomendado para português e para várias línguas quando a memória é curta.', []),
    sampleEntry('en', 'en', 'whisper-base-en', 'Whisper Base inglês', 'Inglês',
      'O mais leve e o mais rápido. Cabe numa máquina com pouca memória.',
      'Erra mais palavras e, em trechos curtos, pode inventar uma frase.',
      'ggml-base.en.bin', 148, '~350 MB RAM',
      'Recomendado para inglês quando a memória ou a CPU é curta.', ['en']),
    sampleEntry('multi', 'any', 'whisper-base', 'Whisper Base', 'Multilíngue',
      'Multilíngue e leve.', 'Bem menos fiel que o Small. Serve como reserva.',
      'ggml-base.bin', 148, '~350 MB RAM', 'Reserva leve para várias línguas.', []),
  ];

  function sampleEntry(languageCode, scope, modelId, displayName, precisionTag, description,
    disadvantages, filename, sizeMb, ram, speed, recommendedFor) {
    return {
      language_code: languageCode, scope, family: 'Whisper', model_id: modelId,
      display_name: displayName, precision_tag: precisionTag, description, advantages: description,
      disadvantages, download_url: `https://huggingface.co/preview/resolve/main/${filename}`, filename,
      approximate_size_mb: sizeMb, ram_usage: ram, speed_rating: speed, is_downloaded: false,
      is_recommended: recommendedFor.length > 0, recommended_for: recommendedFor,
    };
  }

  const $ = (id) => document.getElementById(id);

  // Everything the page shows is drawn from this record; a control's event changes it first.
  const state = {
    primary: 'pt',
    secondary: '',
    mode: 'push-to-talk',
    shortcut: 'AltGr',
    autoPaste: true,
    showOverlay: true,
    autoDetect: false,
    spokenPunctuation: true,
    improvePhrasing: false,
    // The dictionary as typed; parsed into rules when sent.
    dictionary: '',
    catalog: [],
    downloadingFile: null,
    saved: {},
    // The last record in effect: from get_config, or sent and taken (saved to disk or not).
    inEffect: {},
    preferredModelId: '',
    // Sends of update_config so far; the native side answers them in order.
    saveTurn: 0,
    installing: false,
  };

  let dictionaryTimer = null;
  let scanFeedbackTimer = null;

  // ---- Sending ------------------------------------------------------------------------------

  // Commands whose answers and failures the page does not show.
  function send(command, args) {
    if (api) api.invoke(command, args).catch(() => {});
  }

  const { errorText } = Kit;

  // The keys the selector offers; a stored key it does not know shows (and is sent) as none.
  const SHORTCUTS = [...$('select-shortcut').options].map((option) => option.value);

  // The switches, each with the field of the state it shows.
  const SWITCHES = [
    ['check-autopaste', 'autoPaste'],
    ['check-overlay', 'showOverlay'],
    ['check-spoken-punct', 'spokenPunctuation'],
    ['check-improve', 'improvePhrasing'],
  ];

  function currentConfig() {
    return {
      ...state.saved,
      language: state.primary,
      secondary_language: state.secondary || '',
      mode: state.mode,
      shortcut: state.shortcut,
      auto_paste: state.autoPaste,
      show_overlay: state.showOverlay,
      auto_detect_language: state.autoDetect,
      spoken_punctuation: state.spokenPunctuation,
      improve_phrasing: state.improvePhrasing,
      word_replacements: parseReplacements(state.dictionary),
      preferred_model_id: state.preferredModelId || '',
    };
  }

  function sendConfig() {
    const config = currentConfig();
    state.saved = config;
    if (!api) return;
    const turn = ++state.saveTurn;
    api.invoke('update_config', { config }).then(() => {
      state.inEffect = config;
      // The newest record holds every change on screen, so nothing unsaved is left.
      if (turn === state.saveTurn) showSaveError('');
    }, (error) => {
      // Only the file was not written: the controls already show what is in effect.
      if (typeof error === 'string' && error.startsWith(SAVE_ERROR_PREFIX)) {
        state.inEffect = config;
        showSaveError(TEXT.unsaved);
        return;
      }
      showSaveError(errorText(error, TEXT.saveFailed));
      // A newer send carries the same controls and decides for them.
      if (turn === state.saveTurn) revertToInEffect();
    });
  }

  function showSaveError(message) {
    const line = $('save-error');
    line.textContent = message;
    line.hidden = message === '';
  }

  // The controls show what is in effect again. A dictionary still being typed in keeps its text
  // until it is left, when it is sent (and, refused again, put back) once more.
  function revertToInEffect() {
    const typing = document.activeElement === $('textarea-replacements') ? state.dictionary : null;
    applyConfig(state.inEffect);
    if (typing !== null) {
      state.dictionary = typing;
      drawDictionary();
    }
  }

  function parseReplacements(text) {
    const rules = [];
    for (const raw of text.split('\n')) {
      const line = raw.trim();
      if (line === '' || line.startsWith('#')) continue;
      let at = line.indexOf('=>');
      let width = 2;
      if (at < 0) {
        at = line.indexOf('=');
        width = 1;
      }
      if (at < 0) continue;
      const from = line.slice(0, at).trim();
      const to = line.slice(at + width).trim();
      if (from === '') continue;
      rules.push({ from, to });
    }
    return rules;
  }

  function formatReplacements(rules) {
    if (!Array.isArray(rules)) return '';
    return rules.map((rule) => `${rule?.from ?? ''} => ${rule?.to ?? ''}`).join('\n');
  }

  // ---- Languages ----------------------------------------------------------------------------

  function buildLanguageChips() {
    for (const [containerId, role] of [['primary-langs', 'primary'], ['secondary-langs', 'secondary']]) {
      const container = $(containerId);
      for (const language of LANGUAGES.filter((entry) => entry[role])) {
        const chip = Kit.card('chip', [['chip-flag', language.flag], ['', language.name]]);
        chip.dataset.lang = language.value;
        chip.addEventListener('click', () => (role === 'primary'
          ? choosePrimary(language.value) : chooseSecondary(language.value)));
        container.append(chip);
      }
    }
  }

  function chips(containerId) {
    return [...$(containerId).querySelectorAll('.chip')];
  }

  function markPrimary() {
    for (const chip of chips('primary-langs')) chip.classList.toggle('active', chip.dataset.lang === state.primary);
  }

  // While a secondary is set or the primary is "multi", auto-detection is forced on.
  const autoDetectForced = () => state.secondary !== '' || state.primary === 'multi';

  function applySecondaryRules() {
    const multi = state.primary === 'multi';
    if (multi) state.secondary = '';
    if (state.secondary === state.primary) state.secondary = '';
    $('secondary-lang-section').hidden = multi;
    for (const chip of chips('secondary-langs')) {
      chip.disabled = chip.dataset.lang === state.primary;
      chip.classList.toggle('active', chip.dataset.lang === state.secondary);
    }
    if (autoDetectForced()) state.autoDetect = true;
    const autoLang = $('check-auto-lang');
    autoLang.checked = state.autoDetect;
    autoLang.disabled = autoDetectForced();
  }

  function choosePrimary(value) {
    state.primary = value;
    markPrimary();
    if (value === 'multi' || state.secondary === value) state.secondary = '';
    if (value === 'multi') state.autoDetect = true;
    afterLanguageChange();
  }

  function chooseSecondary(value) {
    state.secondary = value;
    afterLanguageChange();
  }

  function afterLanguageChange() {
    applySecondaryRules();
    dropPreferenceIfUnfit();
    recomputeFeatured();
    sendConfig();
  }

  // ---- Model choice -------------------------------------------------------------------------

  function effectiveLanguage() {
    return state.secondary !== '' || state.autoDetect ? 'multi' : state.primary;
  }

  const automaticModel = (language) => Kit.automaticModel(state.catalog, language);
  const serves = Kit.serves;

  function featuredModel() {
    const language = effectiveLanguage();
    if (state.preferredModelId) {
      const preferred = state.catalog.find((entry) => entry.model_id === state.preferredModelId);
      if (preferred && serves(preferred, language)) return preferred;
    }
    return automaticModel(language);
  }

  function dropPreferenceIfUnfit() {
    if (!state.preferredModelId || state.catalog.length === 0) return;
    const preferred = state.catalog.find((entry) => entry.model_id === state.preferredModelId);
    if (!preferred || !serves(preferred, effectiveLanguage())) state.preferredModelId = '';
  }

  function chooseModel(entry) {
    const automatic = automaticModel(effectiveLanguage());
    state.preferredModelId = automatic && automatic.model_id === entry.model_id ? '' : entry.model_id;
    state.saved = { ...state.saved, preferred_model_id: state.preferredModelId };
    recomputeFeatured();
    sendConfig();
  }

  function recomputeFeatured() {
    const featured = featuredModel();
    if (!featured) return;
    if (state.catalog.length > 0) {
      const automatic = automaticModel(effectiveLanguage());
      $('catalog-sub').textContent = automatic && automatic !== featured
        ? `${TEXT.subtitleChosen}${automatic.display_name}.`
        : (featured.speed_rating || TEXT.subtitleFallback);
    }
    $('rec-name').textContent = featured.display_name ?? '';
    $('rec-desc').textContent = Kit.entrySummary(featured);
    $('rec-tag').textContent = featured.precision_tag || '';
    $('rec-size').textContent = `~${featured.approximate_size_mb} MB`;
    $('rec-ram').textContent = featured.ram_usage ?? '';
    $('rec-speed').textContent = featured.speed_rating ?? '';
    showPanel(featured.is_downloaded ? 'complete' : 'idle');
    renderGrid(featured);
  }

  function renderGrid(featured) {
    const cards = state.catalog.filter((entry) => entry !== featured).map((entry) => {
      const card = Kit.card('model-card', [
        ['model-name', entry.display_name ?? ''],
        ['model-desc', Kit.entrySummary(entry)],
        ['model-meta', `Tamanho: ~${entry.approximate_size_mb ?? ''} MB • ${entry.speed_rating ?? ''}`],
      ]);
      card.title = 'Usar este modelo';
      card.addEventListener('click', () => chooseModel(entry));
      return card;
    });
    $('catalog-grid').replaceChildren(...cards);
  }

  // ---- Download panels ----------------------------------------------------------------------

  const PANELS = {
    idle: 'download-idle-wrap',
    active: 'download-active-panel',
    complete: 'download-complete-panel',
    error: 'download-error-panel',
  };

  function showPanel(name) {
    for (const [key, id] of Object.entries(PANELS)) $(id).hidden = key !== name;
    // A failed download leaves the model as it was: on disk or not.
    const chipState = name === 'error' ? (featuredModel()?.is_downloaded ? 'complete' : 'idle') : name;
    $('rec-status-chip').classList.toggle('installed', chipState === 'complete');
    $('rec-status-text').textContent = { idle: TEXT.chipIdle, active: TEXT.chipActive, complete: TEXT.chipComplete }[chipState];
  }

  function setDownloading(filename) {
    state.downloadingFile = filename;
    $('btn-start-download').disabled = filename !== null;
    $('btn-retry-download').disabled = filename !== null;
  }

  function clearDownloadingIf(filename) {
    if (state.downloadingFile === filename) setDownloading(null);
  }

  function showProgress(percent, bytes, speed, eta) {
    showPanel('active');
    $('dl-percentage').textContent = `${percent}%`;
    $('dl-fill').style.width = Kit.barWidth(percent);
    $('dl-bytes').textContent = bytes;
    $('dl-speed').textContent = speed;
    $('dl-eta').textContent = eta;
  }

  function showDownloadError(message) {
    $('dl-error-msg').textContent = message;
    showPanel('error');
    // The panel is low on the tab; the failure must not go unseen below the window's edge.
    $(PANELS.error).scrollIntoView({ block: 'nearest' });
  }

  function markDownloaded(filename, downloaded) {
    const entry = Kit.findByFile(state.catalog, filename);
    if (entry) entry.is_downloaded = downloaded;
  }

  function startDownload() {
    const featured = featuredModel();
    if (state.downloadingFile !== null || !featured) return;
    const filename = featured.filename;
    setDownloading(filename);
    showProgress(0, `0 MB / ~${featured.approximate_size_mb} MB`, 'Iniciando conexão...', 'Calculando...');
    if (!api) {
      simulateDownload(featured);
      return;
    }
    api.invoke('download_model', { url: featured.download_url, filename }).then(() => {
      markDownloaded(filename, true);
      clearDownloadingIf(filename);
      const current = featuredModel();
      if (current && current.filename === filename) {
        showPanel('complete');
        renderGrid(current);
      }
    }, (error) => {
      clearDownloadingIf(filename);
      showDownloadError(errorText(error));
    });
  }

  function simulateDownload(entry) {
    let percent = 0;
    const size = Number(entry.approximate_size_mb) || 0;
    const timer = setInterval(() => {
      percent = Math.min(100, percent + PREVIEW_STEP_PERCENT);
      if (percent >= 100) {
        clearInterval(timer);
        entry.is_downloaded = true;
        clearDownloadingIf(entry.filename);
        if (featuredModel() === entry) {
          showPanel('complete');
          renderGrid(entry);
        }
        return;
      }
      const seconds = Math.max(1, Math.round((100 - percent) * 0.4));
      showProgress(percent, `${Math.round(size * percent / 100)} MB / ${size} MB`, '⚡ 18.5 MB/s', `⏱️ ${seconds}s restantes`);
    }, PREVIEW_TICK_MS);
  }

  function onDownloadProgress(payload) {
    const progress = Kit.readProgress(payload);
    if (!progress) return;
    const entry = Kit.findByFile(state.catalog, progress.filename);
    const featured = featuredModel();
    const concernsFeatured = !entry || entry === featured;
    switch (progress.status) {
      case 'downloading':
        if (concernsFeatured) {
          showProgress(progress.percent, `${progress.downloaded} / ${progress.total}`, `⚡ ${progress.speed}`,
            `⏱️ ${progress.eta}`);
        }
        break;
      case 'completed':
        if (entry) entry.is_downloaded = true;
        clearDownloadingIf(progress.filename);
        if (concernsFeatured) {
          showPanel('complete');
          if (featured) renderGrid(featured);
        }
        break;
      case 'error':
        clearDownloadingIf(progress.filename);
        if (concernsFeatured) showDownloadError(progress.error || TEXT.downloadError);
        break;
      default:
        break;
    }
  }

  function deleteModel() {
    const featured = featuredModel();
    if (!featured) return;
    if (!window.confirm(`Deseja excluir o arquivo do modelo ${featured.display_name} para liberar espaço em disco?`)) return;
    const filename = featured.filename;
    const forget = () => {
      markDownloaded(filename, false);
      const current = featuredModel();
      if (current && current.filename === filename) showPanel('idle');
      if (current) renderGrid(current);
    };
    if (!api) {
      forget();
      return;
    }
    clearDownloadingIf(filename);
    api.invoke('delete_model_file', { filename }).then(forget, () => {});
  }

  // ---- Disk scan ----------------------------------------------------------------------------

  function applyCatalog(list) {
    state.catalog = Array.isArray(list) ? list : [];
    recomputeFeatured();
  }

  async function scanDisk() {
    const feedback = $('rescan-feedback');
    clearTimeout(scanFeedbackTimer);
    feedback.textContent = TEXT.scanRunning;
    feedback.hidden = false;
    try {
      const { report, reloaded } = await Kit.scanDisk((command, args) => api.invoke(command, args),
        $('btn-rescan-models'), { busy: TEXT.scanBusy, idle: TEXT.scanButton }, 'get_model_catalog');
      applyCatalog(reloaded);
      feedback.textContent = `Varredura concluída: ${report?.total_found ?? 0} modelo(s) compatível(is) encontrado(s).`;
      scanFeedbackTimer = setTimeout(() => { feedback.hidden = true; }, SCAN_FEEDBACK_MS);
    } catch (error) {
      feedback.textContent = TEXT.scanFailed + errorText(error);
    }
  }

  // ---- Level meter --------------------------------------------------------------------------

  function onWaveform(levels) {
    const pct = Kit.levelPercent(levels);
    if (pct === null) return;
    $('vu-fill').style.width = `${pct}%`;
    const label = $('vu-label');
    if (pct > 75) {
      label.textContent = 'Alto';
      label.style.color = '#EF4444';
    } else if (pct > 15) {
      label.textContent = 'Bom';
      label.style.color = '#10B981';
    } else {
      label.textContent = 'Silêncio';
      label.style.color = '#64748B';
    }
  }

  // ---- Updates ------------------------------------------------------------------------------

  function applyUpdateStatus(status) {
    if (!status || typeof status !== 'object') return;
    if (status.current_version) $('version-badge').textContent = `v${status.current_version}`;
    setUpdateText(status.message ?? '');
    const checkedAt = Number(status.checked_at);
    if (checkedAt > 0) showCheckTime(TEXT.checkedAt, new Date(checkedAt * 1000));
    const available = status.update_available === true;
    $('btn-install-update').hidden = !available;
    $('btn-open-release').hidden = !available;
    if (available) $('btn-install-update').textContent = `Atualizar para v${status.latest_version ?? ''}`;
    $('btn-header-update').hidden = !available;
    if (available) {
      $('header-update-label').textContent = status.latest_version
        ? `Atualizar v${status.latest_version}` : TEXT.headerUpdate;
    }
    setHeaderBusy(false);
  }

  // While this page's own installation runs, its buttons stay disabled whatever the events say.
  function setHeaderBusy(busy) {
    $('btn-header-update').disabled = busy || state.installing;
  }

  function setUpdateText(text, failed = false) {
    $('update-status-text').textContent = text;
    $('update-status-text').classList.toggle('update-failed', failed);
  }

  function twoDigits(number) {
    return String(number).padStart(2, '0');
  }

  // Every check leaves its time, so one that finds the same as the last still shows it ran.
  function showCheckTime(prefix, when) {
    const line = $('update-checked-at');
    line.textContent = `${prefix} ${twoDigits(when.getHours())}:${twoDigits(when.getMinutes())}:${twoDigits(when.getSeconds())}.`;
    line.hidden = false;
  }

  function showUpdateFailure(error, fallback) {
    setUpdateText(errorText(error, fallback), true);
    showCheckTime(TEXT.triedAt, new Date());
  }

  async function checkNow() {
    const button = $('btn-check-update');
    button.disabled = true;
    button.textContent = TEXT.checkBusy;
    try {
      applyUpdateStatus(await api.invoke('check_for_update', { force: true }));
    } catch (error) {
      showUpdateFailure(error, TEXT.checkFailed);
    } finally {
      button.disabled = false;
      button.textContent = TEXT.checkButton;
    }
  }

  async function installUpdate() {
    const buttons = [$('btn-install-update'), $('btn-header-update')];
    state.installing = true;
    for (const button of buttons) button.disabled = true;
    $('header-update-label').textContent = TEXT.headerDownloading;
    setUpdateText(TEXT.installing);
    try {
      applyUpdateStatus(await api.invoke('install_update'));
    } catch (error) {
      showUpdateFailure(error, TEXT.installFailed);
      $('header-update-label').textContent = TEXT.headerRetry;
    } finally {
      state.installing = false;
      for (const button of buttons) button.disabled = false;
    }
  }

  // The updates card, brought into view: a failure of the tray's update shows here.
  function revealUpdates() {
    showTab(document.querySelector('.tab[data-pane="tab-audio"]'));
    $('card-updates').scrollIntoView({ block: 'nearest' });
  }

  function onUpdateStatus(payload) {
    if (!payload || typeof payload !== 'object') return;
    const failed = payload.state === 'error';
    if (typeof payload.message === 'string' && payload.message !== '') setUpdateText(payload.message, failed);
    const busyLabel = { downloading: TEXT.headerDownloading, restarting: TEXT.headerRestarting }[payload.state];
    if (busyLabel) {
      $('btn-header-update').hidden = false;
      setHeaderBusy(true);
      $('header-update-label').textContent = busyLabel;
    } else if (failed && !state.installing) {
      // An update that failed elsewhere (the tray, the last start) may be tried again from here.
      showCheckTime(TEXT.triedAt, new Date());
      $('btn-header-update').hidden = false;
      setHeaderBusy(false);
      $('header-update-label').textContent = TEXT.headerRetry;
      revealUpdates();
    }
  }

  // ---- Loading ------------------------------------------------------------------------------

  function applyConfig(config) {
    if (!config || typeof config !== 'object') return;
    state.saved = config;
    state.inEffect = config;
    state.preferredModelId = config.preferred_model_id || '';
    state.primary = config.language || 'pt';
    state.secondary = config.secondary_language || '';
    if (state.secondary === state.primary || state.primary === 'multi') state.secondary = '';
    state.mode = config.mode || 'push-to-talk';
    const shortcut = config.shortcut || 'AltGr';
    state.shortcut = SHORTCUTS.includes(shortcut) ? shortcut : '';
    state.autoPaste = config.auto_paste === true;
    state.showOverlay = config.show_overlay === true;
    state.spokenPunctuation = typeof config.spoken_punctuation === 'boolean' ? config.spoken_punctuation : true;
    state.improvePhrasing = config.improve_phrasing === true;
    state.dictionary = formatReplacements(config.word_replacements);
    const autoDefault = state.primary === 'multi' || state.secondary !== '';
    state.autoDetect = typeof config.auto_detect_language === 'boolean'
      ? (config.auto_detect_language || autoDefault) : autoDefault;
    drawControls();
    if (state.catalog.length > 0) recomputeFeatured();
  }

  // The controls of the state, all at once.
  function drawControls() {
    $('select-shortcut').value = state.shortcut;
    for (const [id, field] of SWITCHES) $(id).checked = state[field];
    drawDictionary();
    markPrimary();
    applySecondaryRules();
    markMode();
  }

  function drawDictionary() {
    $('textarea-replacements').value = state.dictionary;
  }

  function markMode() {
    $('card-ptt').classList.toggle('active', state.mode !== 'toggle');
    $('card-toggle').classList.toggle('active', state.mode === 'toggle');
  }

  function chooseMode(mode) {
    state.mode = mode;
    markMode();
    sendConfig();
  }

  function showTab(tab) {
    for (const other of document.querySelectorAll('.tab')) {
      const active = other === tab;
      other.classList.toggle('active', active);
      $(other.dataset.pane).classList.toggle('active', active);
    }
  }

  function onKeyDown(event) {
    const command = Kit.windowCommand(event);
    if (!command) return;
    event.preventDefault();
    send(command);
  }

  function wireControls() {
    for (const tab of document.querySelectorAll('.tab')) tab.addEventListener('click', () => showTab(tab));
    $('check-auto-lang').addEventListener('change', (event) => {
      state.autoDetect = event.target.checked;
      dropPreferenceIfUnfit();
      recomputeFeatured();
      sendConfig();
    });
    for (const card of [$('card-ptt'), $('card-toggle')]) card.addEventListener('click', () => chooseMode(card.dataset.mode));
    $('select-shortcut').addEventListener('change', (event) => {
      state.shortcut = event.target.value;
      sendConfig();
    });
    for (const [id, field] of SWITCHES) {
      $(id).addEventListener('change', (event) => {
        state[field] = event.target.checked;
        sendConfig();
      });
    }
    const dictionary = $('textarea-replacements');
    dictionary.addEventListener('input', () => {
      state.dictionary = dictionary.value;
      clearTimeout(dictionaryTimer);
      dictionaryTimer = setTimeout(sendConfig, DICTIONARY_DEBOUNCE_MS);
    });
    dictionary.addEventListener('change', sendConfig);
    $('btn-start-download').addEventListener('click', startDownload);
    $('btn-retry-download').addEventListener('click', startDownload);
    $('btn-delete-model').addEventListener('click', deleteModel);
    if (api) $('btn-rescan-models').addEventListener('click', scanDisk);
    $('btn-check-update').addEventListener('click', () => { if (api) checkNow(); });
    $('btn-install-update').addEventListener('click', () => { if (api) installUpdate(); });
    $('btn-header-update').addEventListener('click', () => { if (api) installUpdate(); });
    $('btn-open-release').addEventListener('click', () => send('open_release_page'));
    $('btn-close-window').addEventListener('click', () => send('hide_window'));
    $('btn-quit-app').addEventListener('click', () => send('quit_app'));
    document.addEventListener('keydown', onKeyDown);
  }

  function load() {
    api.listen('model-download-progress', onDownloadProgress);
    api.listen('waveform-data', onWaveform);
    api.listen('update-check', applyUpdateStatus);
    api.listen('update-status', onUpdateStatus);
    api.invoke('get_config').then(applyConfig, () => {});
    api.invoke('get_inference_backend').then((backend) => {
      $('badge-accel').textContent = `Aceleração ${backend}`;
    }, () => {});
    api.invoke('get_model_catalog').then(applyCatalog, () => {});
    api.invoke('get_models_folder').then((folder) => {
      if (folder) $('models-folder').textContent = folder;
    }, () => {});
    api.invoke('get_app_version').then((version) => {
      $('version-badge').textContent = `v${version}`;
    }, () => {});
    api.invoke('check_for_update', { force: false }).then(applyUpdateStatus,
      (error) => showUpdateFailure(error, TEXT.loadCheckFailed));
  }

  function loadPreview() {
    $('version-badge').textContent = 'v0.1.5';
    setUpdateText(TEXT.previewUpdate);
    applyCatalog(PREVIEW_CATALOG.map((entry) => ({ ...entry })));
  }

  buildLanguageChips();
  drawControls();
  wireControls();
  if (api) load(); else loadPreview();
})();
