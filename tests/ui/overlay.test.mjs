// The capsule page in headless Chromium with a stub API object and a paused fake clock.

import assert from 'node:assert/strict';
import { browser, test, openPage, emitEvent, screenshot } from './harness.mjs';

const CAPSULE_VIEWPORT = { width: 520, height: 168 };

// The page under a paused clock, so timers move only when the test says.
const openCapsule = ({ api = true } = {}) => openPage(browser, 'overlay.html', { api, viewport: CAPSULE_VIEWPORT, clock: true });

async function look(page) {
  return page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const shown = (id) => !el(id).hidden;
    return {
      pill: el('pill').className,
      dot: el('status-dot').className,
      spinner: shown('status-spinner'),
      label: el('state-label').textContent,
      hint: el('state-hint').textContent,
      caption: el('transcript-caption').textContent,
      text: el('transcription-text').textContent,
      placeholder: el('transcription-text').classList.contains('placeholder'),
      delivery: shown('delivery-line') ? el('delivery-line').textContent : null,
      deliveryStyle: el('delivery-line').className,
      badge: shown('badge') ? el('badge-label').textContent : null,
      badgeCopied: el('badge').classList.contains('copied'),
      copy: shown('btn-copy') ? el('btn-copy').textContent : null,
    };
  });
}

// Heights in pixels as drawn once the easing ends: a bar is a 24 px bar scaled to its height.
const bars = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.wave-bar'), (bar) => {
  const scale = new DOMMatrix(bar.style.transform || getComputedStyle(bar).transform).d;
  const drawn = Math.round(scale * bar.offsetHeight);
  return bar.dataset.height === String(drawn) ? `${drawn}px` : `mismatch ${bar.dataset.height} vs ${drawn}`;
}));
const state = (page, payload) => emitEvent(page, 'overlay-state', payload);

const levels = (page, values) => emitEvent(page, 'waveform-data', values);

test('at load the mark-up shows the recording look', async () => {
  const page = await openCapsule();
  assert.deepEqual(await look(page), {
    pill: 'pill-container state-recording', dot: 'status-dot recording', spinner: false, label: 'Gravando',
    hint: 'Fale — o texto aparece aqui', caption: 'Texto reconhecido', text: 'Ouvindo sua voz...', placeholder: true,
    delivery: null, deliveryStyle: 'delivery-line', badge: null, badgeCopied: false, copy: null,
  });
  assert.equal(await page.evaluate(() => document.title), 'Parlivo Overlay');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#waveform .wave-bar').length), 9);
  assert.deepEqual(page.pageErrors, []);
});

test('each state sets its texts, dot and extras', async () => {
  const page = await openCapsule();
  const cases = [
    [{ state: 'recording', text: 'Ouvindo sua voz...', placeholder: true },
      { pill: 'pill-container state-recording', label: 'Gravando', hint: 'Fale — a prévia aparece abaixo',
        caption: 'Prévia (ainda não final)', text: 'Ouvindo sua voz...', placeholder: true, delivery: null, badge: null, copy: null }],
    [{ state: 'recording', text: 'Listening…', placeholder: true }, { text: 'Listening…', placeholder: true }],
    [{ state: 'recording', text: 'olá mundo' }, { text: 'olá mundo', placeholder: false }],
    // The flag, not the wording, says "nothing said yet".
    [{ state: 'recording', text: 'Escuchando…', placeholder: true }, { text: 'Escuchando…', placeholder: true }],
    [{ state: 'recording', text: 'Ouvindo sua voz...', placeholder: false }, { text: 'Ouvindo sua voz...', placeholder: false }],
    [{ state: 'transcribing', text: 'Transcrevendo...' }, { text: 'Transcrevendo...', placeholder: false }],
    [{ state: 'transcribing', text: 'Transcrevendo...', placeholder: true },
      { pill: 'pill-container state-transcribing', dot: 'status-dot transcribing', spinner: true, label: 'Transcrevendo',
        hint: 'Processando o áudio…', caption: 'Texto em preparação', text: 'Transcrevendo...', placeholder: true }],
    [{ state: 'transcribing', text: '' }, { text: 'Transcrevendo…', placeholder: true }],
    [{ state: 'success', text: '  Bom dia a todos.  ', delivery: 'pasted' },
      { pill: 'pill-container state-success', dot: 'status-dot success', spinner: false, label: 'Pronto',
        hint: 'Leia o texto abaixo', caption: 'Texto transcrito', text: 'Bom dia a todos.', placeholder: false,
        delivery: 'Inserido no app onde o cursor está', deliveryStyle: 'delivery-line pasted', badge: 'Inserido',
        badgeCopied: false, copy: 'Copiar' }],
    [{ state: 'success', text: 'Só copiado.', delivery: 'copied' },
      { delivery: 'Copiado para a área de transferência — cole com Ctrl+V', deliveryStyle: 'delivery-line copied',
        badge: 'Copiado', badgeCopied: true }],
    [{ state: 'success', text: 'Até aqui.', delivery: 'pasted', note: 'Gravação cortada: o microfone parou no meio do ditado.' },
      { text: 'Até aqui.', delivery: 'Gravação cortada: o microfone parou no meio do ditado.',
        deliveryStyle: 'delivery-line pasted note', badge: 'Inserido', copy: 'Copiar' }],
    [{ state: 'success', text: 'Até ali.', delivery: 'copied', note: 'Gravação cortada.' },
      { delivery: 'Gravação cortada.', deliveryStyle: 'delivery-line copied note', badge: 'Copiado', badgeCopied: true }],
    [{ state: 'success', text: 'Sem nota.', delivery: 'pasted', note: '  ' },
      { delivery: 'Inserido no app onde o cursor está', deliveryStyle: 'delivery-line pasted' }],
    [{ state: 'success', text: 'Sem entrega.' }, { delivery: 'Inserido no app onde o cursor está', badge: 'Inserido' }],
    [{ state: 'success', text: 'Outra.', delivery: 'enviado' },
      { delivery: 'enviado', deliveryStyle: 'delivery-line pasted', badge: null }],
    [{ state: 'success', text: '' }, { text: 'Ouvindo sua voz...', placeholder: true, copy: null }],
    [{ state: 'idle', text: 'Não ouvi nada. Fale mais perto do microfone.' },
      { pill: 'pill-container state-error', dot: 'status-dot error', label: 'Atenção', hint: 'Algo impediu a ditado',
        caption: 'Mensagem', text: 'Não ouvi nada. Fale mais perto do microfone.', placeholder: false,
        delivery: 'Não ouvi nada. Fale mais perto do microfone.', deliveryStyle: 'delivery-line error', badge: null, copy: null }],
    [{ state: 'estranho', text: 'algo' },
      { pill: 'pill-container state-estranho', dot: 'status-dot estranho', label: 'Atenção', hint: 'Veja a mensagem abaixo',
        caption: 'Mensagem', text: 'algo', delivery: 'algo', deliveryStyle: 'delivery-line error' }],
  ];
  for (const [payload, expected] of cases) {
    // Later cases must not be held back by the previous one's hold.
    await page.clock.runFor(5000);
    await state(page, payload);
    const seen = await look(page);
    for (const [key, value] of Object.entries(expected)) {
      assert.deepEqual(seen[key], value, `${JSON.stringify(payload)}: ${key}`);
    }
  }
  assert.deepEqual(page.pageErrors, []);
});

test('a success holds 4,800 ms against an empty idle', async () => {
  const page = await openCapsule();
  await state(page, { state: 'success', text: 'Pronto para enviar.', delivery: 'pasted' });
  await page.clock.runFor(4799);
  await state(page, { state: 'idle', text: '' });
  assert.equal((await look(page)).label, 'Pronto');
  await state(page, { state: 'idle' });
  assert.equal((await look(page)).label, 'Pronto');
  await page.clock.runFor(1);
  await state(page, { state: 'idle', text: '' });
  const seen = await look(page);
  assert.equal(seen.pill, 'pill-container state-idle');
  assert.equal(seen.dot, 'status-dot idle');
  assert.equal(seen.text, 'Ouvindo sua voz...');
  assert.equal(seen.placeholder, true);
  assert.equal(seen.delivery, null);
});

test('a notice holds 4,200 ms; the next recording replaces it at once', async () => {
  const page = await openCapsule();
  await state(page, { state: 'idle', text: 'Não ouvi nada. Fale mais perto do microfone.' });
  await page.clock.runFor(2400);
  await state(page, { state: 'idle', text: '' });
  assert.equal((await look(page)).pill, 'pill-container state-error');
  await page.clock.runFor(1799);
  await state(page, { state: 'idle', text: '   ' });
  assert.equal((await look(page)).pill, 'pill-container state-error');
  await state(page, { state: 'recording', text: 'Ouvindo sua voz...', placeholder: true });
  assert.equal((await look(page)).pill, 'pill-container state-recording');
});

test('an applied empty idle starts its own hold', async () => {
  const page = await openCapsule();
  await state(page, { state: 'idle', text: '' });
  assert.equal((await look(page)).pill, 'pill-container state-idle');
  // A chunk needs no hold: it brings the recording look back.
  await emitEvent(page, 'transcription-chunk', { text: 'prévia' });
  assert.equal((await look(page)).pill, 'pill-container state-recording');
  await page.clock.runFor(4199);
  await state(page, { state: 'idle', text: '' });
  assert.equal((await look(page)).pill, 'pill-container state-recording');
  await page.clock.runFor(1);
  await state(page, { state: 'idle', text: '' });
  assert.equal((await look(page)).pill, 'pill-container state-idle');
});

test('a payload without a state is applied as idle even during a hold', async () => {
  const page = await openCapsule();
  await state(page, { state: 'success', text: 'texto', delivery: 'copied' });
  await state(page, {});
  assert.equal((await look(page)).pill, 'pill-container state-idle');
  await state(page, { state: 'success', text: 'texto' });
  await state(page, null);
  assert.equal((await look(page)).pill, 'pill-container state-idle');
  await state(page, { text: 'Falha ao carregar o modelo' });
  assert.equal((await look(page)).pill, 'pill-container state-error');
  assert.deepEqual(page.pageErrors, []);
});

test('live chunks', async () => {
  const page = await openCapsule();
  await state(page, { state: 'recording', text: 'Ouvindo sua voz...', placeholder: true });
  await emitEvent(page, 'transcription-chunk', { text: ' isto é uma prévia ' });
  let seen = await look(page);
  assert.equal(seen.hint, 'Prévia do reconhecimento');
  assert.equal(seen.caption, 'Prévia (ainda não final)');
  assert.equal(seen.text, 'isto é uma prévia');
  assert.equal(seen.placeholder, false);

  await emitEvent(page, 'transcription-chunk', { text: '' });
  await emitEvent(page, 'transcription-chunk', {});
  await emitEvent(page, 'transcription-chunk', null);
  assert.equal((await look(page)).text, 'isto é uma prévia');

  // During a success a chunk switches back to the recording look, hold or not.
  await state(page, { state: 'success', text: 'Final.', delivery: 'pasted' });
  await emitEvent(page, 'transcription-chunk', { text: 'nova fala' });
  seen = await look(page);
  assert.equal(seen.pill, 'pill-container state-recording');
  assert.equal(seen.hint, 'Fale — a prévia aparece abaixo');
  assert.equal(seen.text, 'nova fala');
  assert.equal(seen.badge, null);
  assert.equal(seen.copy, null);
  assert.deepEqual(page.pageErrors, []);
});

test('waveform bars follow the levels', async () => {
  const page = await openCapsule();
  await state(page, { state: 'recording', text: 'Ouvindo sua voz...', placeholder: true });
  await levels(page, new Array(7).fill(0.08));
  assert.deepEqual(await bars(page), new Array(9).fill('4px'));
  await levels(page, new Array(7).fill(1.0));
  assert.deepEqual(await bars(page), new Array(9).fill('24px'));
  // Bars 7 and 8 repeat values 0 and 1; zero counts as 0.06 and is clamped to 4 px.
  await levels(page, [0.5, 0.25, 0, 0.9, 2.0, 0.3, 0.7]);
  assert.deepEqual(await bars(page), ['12px', '6px', '4px', '22px', '24px', '7px', '17px', '12px', '6px']);
  for (const ignored of [[], null, 'x', { 0: 1 }]) {
    await levels(page, ignored);
    assert.deepEqual(await bars(page), ['12px', '6px', '4px', '22px', '24px', '7px', '17px', '12px', '6px']);
  }
  await levels(page, ['a', null]);
  assert.deepEqual(await bars(page), new Array(9).fill('4px'));
  await levels(page, [1]);
  await state(page, { state: 'transcribing', text: 'Transcrevendo...', placeholder: true });
  assert.deepEqual(await bars(page), new Array(9).fill('4px'));
  assert.deepEqual(page.pageErrors, []);
});

test('levels at the capture rate are each drawn as they come, eased over 0.07 s', async () => {
  const page = await openCapsule();
  await state(page, { state: 'recording', text: 'Ouvindo sua voz...' });
  // Twenty events a second, none held back for a later frame.
  const sent = [1.0, 0.5, 0.25, 0.75];
  for (const value of sent) {
    await emitEvent(page, 'waveform-data', new Array(7).fill(value));
    assert.deepEqual(await bars(page), new Array(9).fill(`${Math.round(value * 24)}px`), `level ${value}`);
    await page.clock.runFor(50);
  }
  const easing = await page.evaluate(() => {
    const style = getComputedStyle(document.querySelector('.wave-bar'));
    return { property: style.transitionProperty, duration: style.transitionDuration };
  });
  assert.deepEqual(easing, { property: 'transform', duration: '0.07s' });
  await state(page, { state: 'transcribing', text: 'Transcrevendo...' });
  assert.deepEqual(await bars(page), new Array(9).fill('4px'));
  assert.deepEqual(page.pageErrors, []);
});

// 400 characters with accents, without a space for a long stretch in one case.
const LONG_RESULT = ('Ação, coração e informação: é preciso revisar a programação da reunião às três horas, já que a '
  + 'equipe de produção não está pronta; ').repeat(4).slice(0, 400).trim();
const LONG_WORD = `Índice:${'ÁÉÍÓÚçãõ'.repeat(40)}`.slice(0, 400);

// Waits for the capsule's entry and the bars' easing to end (they run on the real clock).
const settled = (page) => page.evaluate(() => Promise.allSettled(document.getAnimations()
  .filter((animation) => animation.effect.getComputedTiming().iterations !== Infinity)
  .map((animation) => animation.finished)));

// Boxes of the capsule's parts, and what the transcript holds and shows.
const layout = (page) => page.evaluate(() => {
  const box = (id) => {
    const rect = document.getElementById(id).getBoundingClientRect();
    return { top: rect.top, bottom: rect.bottom, left: rect.left, right: rect.right, height: rect.height };
  };
  const card = document.getElementById('transcript-card');
  const text = document.getElementById('transcription-text');
  const delivery = document.getElementById('delivery-line');
  const cardStyle = getComputedStyle(card);
  return {
    view: { width: innerWidth, height: innerHeight },
    pill: box('pill'),
    card: box('transcript-card'),
    cardPadding: { top: parseFloat(cardStyle.paddingTop), bottom: parseFloat(cardStyle.paddingBottom) },
    cardClipped: card.scrollHeight > card.clientHeight,
    text: box('transcription-text'),
    textLines: text.getBoundingClientRect().height / parseFloat(getComputedStyle(text).lineHeight),
    textScrolls: text.scrollHeight > text.clientHeight,
    textHeld: text.textContent,
    delivery: delivery.hidden ? null : box('delivery-line'),
  };
});

test('a long accented result stays readable inside the capsule', async () => {
  const page = await openCapsule();
  const cases = [
    ['pasted', { state: 'success', text: LONG_RESULT, delivery: 'pasted' }],
    ['copied', { state: 'success', text: LONG_RESULT, delivery: 'copied' }],
    ['one long word', { state: 'success', text: LONG_WORD, delivery: 'pasted' }],
    ['a long notice', { state: 'idle', text: LONG_RESULT }],
    ['a long preview', { state: 'recording', text: LONG_RESULT }],
  ];
  assert.equal(LONG_RESULT.length, 400);
  for (const [name, payload] of cases) {
    await page.clock.runFor(5000);
    await state(page, payload);
    await settled(page);
    const seen = await layout(page);
    const inside = (inner, outer, what) => {
      assert.ok(inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5
        && inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5,
      `${name}: ${what} ${JSON.stringify(inner)} inside ${JSON.stringify(outer)}`);
    };
    inside(seen.pill, { top: 0, left: 0, bottom: seen.view.height, right: seen.view.width }, 'the capsule');
    inside(seen.card, seen.pill, 'the card');
    const cardInner = { ...seen.card, top: seen.card.top + seen.cardPadding.top, bottom: seen.card.bottom - seen.cardPadding.bottom };
    inside(seen.text, cardInner, 'the text');
    assert.equal(seen.cardClipped, false, `${name}: the card cuts nothing off`);
    if (payload.state !== 'recording') {
      assert.ok(seen.delivery, `${name}: a delivery line`);
      inside(seen.delivery, cardInner, 'the delivery line');
      assert.ok(seen.text.bottom <= seen.delivery.top + 0.5, `${name}: the text ends above the delivery line`);
    }
    // Whole lines only, and the rest is reached by scrolling.
    assert.ok(Math.abs(seen.textLines - Math.round(seen.textLines)) < 0.05 && seen.textLines >= 2.95,
      `${name}: ${seen.textLines} lines shown`);
    assert.equal(seen.textScrolls, true, `${name}: the text scrolls`);
    assert.equal(seen.textHeld, payload.text, `${name}: the whole text is there`);
  }
  assert.deepEqual(page.pageErrors, []);
});

async function fakeClipboard(page, { fail = false } = {}) {
  await page.evaluate((failing) => {
    window.__copied = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (text) => (failing ? Promise.reject(new Error('negado')) : (window.__copied.push(text), Promise.resolve())) },
    });
  }, fail);
}

test('the copy button copies the latest transcript and says so for 1,600 ms', async () => {
  const page = await openCapsule();
  await fakeClipboard(page);
  await state(page, { state: 'success', text: ' Texto final. ', delivery: 'pasted' });
  await page.click('#btn-copy');
  await page.clock.runFor(1);
  assert.deepEqual(await page.evaluate(() => window.__copied), ['Texto final.']);
  let seen = await look(page);
  assert.equal(seen.copy, 'Copiado');
  assert.equal(await page.evaluate(() => document.getElementById('btn-copy').classList.contains('copied')), true);

  await page.clock.runFor(800);
  await page.click('#btn-copy');
  await page.clock.runFor(1);
  assert.deepEqual(await page.evaluate(() => window.__copied), ['Texto final.', 'Texto final.']);
  // 1,600 ms after the first click the label is back, though the second one is more recent.
  await page.clock.runFor(797);
  assert.equal((await look(page)).copy, 'Copiado');
  await page.clock.runFor(1);
  assert.equal((await look(page)).copy, 'Copiar');
  assert.deepEqual(page.pageErrors, []);
});

test('a failed copy reads Falhou', async () => {
  const page = await openCapsule();
  await fakeClipboard(page, { fail: true });
  await state(page, { state: 'success', text: 'Texto.', delivery: 'copied' });
  await page.click('#btn-copy');
  await page.clock.runFor(1);
  assert.equal((await look(page)).copy, 'Falhou');
  await page.clock.runFor(1600);
  assert.equal((await look(page)).copy, 'Copiar');
});

test('no copy button without a transcript', async () => {
  const page = await openCapsule();
  await state(page, { state: 'success', text: '   ', delivery: 'pasted' });
  assert.equal((await look(page)).copy, null);
});

test('preview mode without the API object', async () => {
  const page = await openCapsule({ api: false });
  let seen = await look(page);
  assert.equal(seen.pill, 'pill-container state-recording');
  assert.equal(seen.hint, 'Fale — a prévia aparece abaixo');
  assert.equal(seen.text, 'Ouvindo sua voz...');
  await page.clock.runFor(75);
  const first = await bars(page);
  await page.clock.runFor(75);
  const second = await bars(page);
  assert.notDeepEqual(first, second);
  for (const height of second) assert.match(height, /^(\d+)px$/);

  await page.clock.runFor(1200 - 150);
  seen = await look(page);
  assert.equal(seen.text, 'Exemplo de texto reconhecido no Parlivo.');
  assert.equal(seen.hint, 'Prévia do reconhecimento');
  await page.clock.runFor(1600);
  assert.equal((await look(page)).pill, 'pill-container state-transcribing');
  await page.clock.runFor(1400);
  seen = await look(page);
  assert.equal(seen.pill, 'pill-container state-success');
  assert.equal(seen.badge, 'Inserido');
  assert.equal(seen.text, 'Exemplo de texto reconhecido no Parlivo.');
  assert.deepEqual(page.pageErrors, []);
});

test('screenshots of each state', async () => {
  const page = await openCapsule();
  const shots = [
    ['capsule-recording', async () => {
      await state(page, { state: 'recording', text: 'Ouvindo sua voz...', placeholder: true });
      await emitEvent(page, 'transcription-chunk', { text: 'Reunião às três com a equipe de produto' });
      await emitEvent(page, 'waveform-data', [0.3, 0.6, 0.9, 0.5, 0.8, 0.4, 0.2]);
    }],
    ['capsule-transcribing', () => state(page, { state: 'transcribing', text: 'Transcrevendo...', placeholder: true })],
    ['capsule-success-pasted', () => state(page, { state: 'success', text: 'Reunião às três com a equipe de produto.', delivery: 'pasted' })],
    ['capsule-success-copied', () => state(page, { state: 'success', text: 'Texto só na área de transferência.', delivery: 'copied' })],
    ['capsule-success-long', () => state(page, { state: 'success', text: LONG_RESULT, delivery: 'pasted' })],
    ['capsule-error', () => state(page, { state: 'idle', text: 'Não ouvi nada. Fale mais perto do microfone.' })],
    ['capsule-idle', () => state(page, { state: 'idle', text: '' })],
  ];
  for (const [name, show] of shots) {
    await page.clock.runFor(5000);
    await show();
    await page.clock.runFor(400);
    // CSS transitions run on the real clock: the picture waits for them to end.
    await page.evaluate(() => Promise.allSettled(document.getAnimations()
      .filter((animation) => animation instanceof CSSTransition).map((animation) => animation.finished)));
    await screenshot(page, name);
  }
});

// Names of the page's animations that never end, and of all it runs.
const endless = (page) => page.evaluate(() => document.getAnimations()
  .filter((animation) => animation.effect.getComputedTiming().iterations === Infinity)
  .map((animation) => animation.animationName ?? 'transition'));
const running = (page) => page.evaluate(() => document.getAnimations().map((animation) => animation.animationName ?? 'transition'));

test('the halo ripples for as long as the capsule records or transcribes; reduced motion stills it', async () => {
  const cases = [
    { reducedMotion: 'no-preference', state: 'recording', endless: ['halo-ripple'], period: '1.4s' },
    { reducedMotion: 'no-preference', state: 'transcribing', endless: ['halo-ripple', 'spin'], period: '0.9s' },
    { reducedMotion: 'reduce', state: 'recording', endless: [], running: [] },
  ];
  for (const { reducedMotion, state: shown, endless: expected, running: all, period } of cases) {
    const page = await openCapsule();
    await page.emulateMedia({ reducedMotion });
    await state(page, { state: shown, text: '' });
    assert.deepEqual((await endless(page)).sort(), expected, `${shown}, ${reducedMotion}`);
    if (all) assert.deepEqual((await running(page)).sort(), all, `${shown}, ${reducedMotion}`);
    if (period) {
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('status-halo')).animationDuration),
        period, `${shown}: the halo's period`);
    }
    await page.close();
  }
});

test('a steady level leaves the bars untouched', async () => {
  const page = await openCapsule();
  const level = [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5];
  await levels(page, level);
  await page.evaluate(() => {
    window.__barChanges = 0;
    new MutationObserver((records) => { window.__barChanges += records.length; })
      .observe(document.getElementById('waveform'), { attributes: true, subtree: true });
  });
  const changes = () => page.evaluate(() => window.__barChanges);
  await levels(page, level);
  await levels(page, level);
  assert.equal(await changes(), 0);
  await levels(page, [0.9, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5]);
  assert.notEqual(await changes(), 0, 'a new level is drawn');
});
