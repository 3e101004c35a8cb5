'use strict';

// The capsule: what the dictation is doing, driven by `overlay-state`, `transcription-chunk`
// and `waveform-data`. Showing and hiding the window are native; the page only keeps its look.
(() => {
  const SUCCESS_HOLD_MS = 4800;
  const NOTICE_HOLD_MS = 4200;
  const COPY_FEEDBACK_MS = 1600;
  const BAR_COUNT = 9;
  const BAR_SCALE_PX = 24;
  const BAR_MIN_PX = 4;
  const BAR_MAX_PX = 24;
  const SILENT_LEVEL = 0.06;
  const LISTENING = 'Ouvindo sua voz...';

  const STATE_TEXTS = {
    recording: {
      label: 'Gravando', hint: 'Fale — a prévia aparece abaixo', caption: 'Prévia (ainda não final)', placeholder: LISTENING,
    },
    transcribing: {
      label: 'Transcrevendo', hint: 'Processando o áudio…', caption: 'Texto em preparação', placeholder: 'Transcrevendo…',
    },
    success: { label: 'Pronto', hint: 'Leia o texto abaixo', caption: 'Texto transcrito', placeholder: '' },
    error: { label: 'Atenção', hint: 'Algo impediu a ditado', caption: 'Mensagem', placeholder: '' },
    idle: { label: 'Atenção', hint: 'Veja a mensagem abaixo', caption: 'Mensagem', placeholder: '' },
  };

  const DELIVERIES = {
    pasted: { line: 'Inserido no app onde o cursor está', style: 'pasted', badge: 'Inserido' },
    inserted: { line: 'Inserido no app onde o cursor está', style: 'pasted', badge: 'Inserido' },
    copied: { line: 'Copiado para a área de transferência — cole com Ctrl+V', style: 'copied', badge: 'Copiado' },
    error: { line: 'Não foi possível inserir o texto', style: 'error', badge: null },
  };

  const byId = (id) => document.getElementById(id);
  const pill = byId('pill');
  const dot = byId('status-dot');
  const spinner = byId('status-spinner');
  const stateLabel = byId('state-label');
  const stateHint = byId('state-hint');
  const caption = byId('transcript-caption');
  const transcript = byId('transcription-text');
  const deliveryLine = byId('delivery-line');
  const badge = byId('badge');
  const badgeLabel = byId('badge-label');
  const copyButton = byId('btn-copy');
  const bars = Array.from(document.querySelectorAll('.wave-bar'));

  let latestTranscript = '';
  let holdUntil = 0;

  const isBlank = (text) => typeof text !== 'string' || text.trim() === '';

  function resolveState(state, text) {
    return state === 'idle' && typeof text === 'string' && text !== '' ? 'error' : state;
  }

  function showTranscript(text, asPlaceholder) {
    const trimmed = text.trim();
    if (trimmed === '') {
      transcript.textContent = LISTENING;
      transcript.classList.add('placeholder');
      latestTranscript = '';
      return;
    }
    transcript.textContent = trimmed;
    transcript.classList.toggle('placeholder', asPlaceholder);
    latestTranscript = trimmed;
  }

  function hideDelivery() {
    deliveryLine.hidden = true;
    deliveryLine.textContent = '';
    deliveryLine.className = 'delivery-line';
  }

  function hideBadge() {
    badge.hidden = true;
    badge.classList.remove('copied');
  }

  // `wording` replaces the delivery's own line when given.
  function showDelivery(delivery, wording) {
    const known = DELIVERIES[delivery];
    deliveryLine.textContent = wording ?? (known ? known.line : delivery);
    deliveryLine.className = `delivery-line ${known ? known.style : 'pasted'}`;
    deliveryLine.hidden = false;
    if (known && known.badge) {
      badgeLabel.textContent = known.badge;
      badge.classList.toggle('copied', delivery === 'copied');
      // Restarts the pop-in animation.
      badge.hidden = true;
      void badge.offsetWidth;
      badge.hidden = false;
    } else {
      hideBadge();
    }
  }

  // A bar is a full-height bar scaled down: the height in pixels is kept in `data-height`.
  // A bar whose height stays is left alone: steady levels repaint nothing.
  function setBarHeights(heights) {
    bars.forEach((bar, i) => {
      const height = String(heights[i]);
      if (bar.dataset.height === height) return;
      bar.dataset.height = height;
      bar.style.transform = `scaleY(${heights[i] / BAR_SCALE_PX})`;
    });
  }

  function resetWaveform() {
    setBarHeights(new Array(BAR_COUNT).fill(BAR_MIN_PX));
  }

  function levelToPx(value) {
    const level = typeof value === 'number' && Number.isFinite(value) && value !== 0 ? value : SILENT_LEVEL;
    return Math.min(BAR_MAX_PX, Math.max(BAR_MIN_PX, Math.round(level * BAR_SCALE_PX)));
  }

  function showLevels(levels) {
    setBarHeights(bars.map((_, i) => levelToPx(levels[i % levels.length])));
  }

  // `note` (a success only) is a remark that takes the delivery line, such as a cut recording.
  // `placeholder`: the native side says the text only holds the place of what is to be said.
  function applyState(state, text, delivery, note, placeholder = false) {
    const resolved = resolveState(state, text);
    const texts = STATE_TEXTS[resolved] ?? STATE_TEXTS.idle;
    pill.className = `pill-container state-${resolved}`;
    dot.className = `status-dot ${resolved}`;
    spinner.hidden = resolved !== 'transcribing';
    stateLabel.textContent = texts.label;
    stateHint.textContent = texts.hint;
    caption.textContent = texts.caption;

    const hasText = text !== undefined && text !== null;
    if (hasText) {
      const given = String(text);
      const live = resolved === 'recording' || resolved === 'transcribing';
      const asPlaceholder = live && (given.trim() === '' || placeholder);
      showTranscript(given === '' ? texts.placeholder : given, asPlaceholder);
    }

    switch (resolved) {
      case 'recording':
        hideDelivery();
        hideBadge();
        copyButton.hidden = true;
        break;
      case 'transcribing':
        hideDelivery();
        hideBadge();
        copyButton.hidden = true;
        resetWaveform();
        break;
      case 'success':
        showDelivery(typeof delivery === 'string' && delivery !== '' ? delivery : 'pasted');
        if (!isBlank(note)) {
          deliveryLine.textContent = note;
          deliveryLine.classList.add('note');
        }
        copyButton.hidden = latestTranscript === '';
        resetWaveform();
        holdUntil = Date.now() + SUCCESS_HOLD_MS;
        break;
      default:
        if (hasText && String(text) !== '') {
          showDelivery('error', String(text));
        } else {
          hideDelivery();
        }
        hideBadge();
        copyButton.hidden = true;
        resetWaveform();
        holdUntil = Date.now() + NOTICE_HOLD_MS;
    }
  }

  function onOverlayState(payload) {
    const value = payload ?? {};
    if (value.state === undefined || value.state === null) {
      applyState('idle', value.text, value.delivery, value.note, value.placeholder === true);
      return;
    }
    // A success or a notice stays readable even when the native side resets early.
    if (value.state === 'idle' && isBlank(value.text) && Date.now() < holdUntil) return;
    applyState(String(value.state), value.text, value.delivery, value.note, value.placeholder === true);
  }

  function onChunk(payload) {
    const text = payload?.text;
    if (typeof text !== 'string' || text === '') return;
    if (!pill.classList.contains('state-recording')) {
      applyState('recording', text);
      return;
    }
    stateHint.textContent = 'Prévia do reconhecimento';
    caption.textContent = 'Prévia (ainda não final)';
    showTranscript(text, false);
  }

  // Every level event is drawn as it comes; the bars ease from one height to the next.
  function onLevels(payload) {
    if (!Array.isArray(payload) || payload.length === 0) return;
    showLevels(payload);
  }

  function flashCopy(label, copied) {
    copyButton.textContent = label;
    copyButton.classList.toggle('copied', copied);
    setTimeout(() => {
      copyButton.textContent = 'Copiar';
      copyButton.classList.remove('copied');
    }, COPY_FEEDBACK_MS);
  }

  copyButton.addEventListener('click', (event) => {
    event.preventDefault();
    event.stopPropagation();
    if (latestTranscript === '') return;
    const text = latestTranscript;
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(() => flashCopy('Copiado', true), () => flashCopy('Falhou', false));
  });

  function runPreview() {
    const SAMPLE = 'Exemplo de texto reconhecido no Parlivo.';
    applyState('recording', LISTENING, undefined, undefined, true);
    let phase = 0;
    setInterval(() => {
      phase += 0.25;
      showLevels(bars.map((_, i) => Math.max(0.08, Math.abs(Math.sin(phase + 0.5 * i)))));
    }, 75);
    setTimeout(() => onChunk({ text: SAMPLE }), 1200);
    setTimeout(() => applyState('transcribing', SAMPLE), 2800);
    setTimeout(() => applyState('success', SAMPLE, 'pasted'), 4200);
  }

  const api = window.parlivo;
  if (!api) {
    runPreview();
    return;
  }
  const listen = (event, handler) => Promise.resolve()
    .then(() => api.listen(event, handler))
    .catch(() => {});
  listen('overlay-state', onOverlayState);
  listen('transcription-chunk', onChunk);
  listen('waveform-data', onLevels);
})();
