// One expression: a function that draws every letter beyond ASCII of the page's visible texts (and
// of the options of its lists) in the element's own font, as it is shown (upper case where the
// style says so), and lists those that come out wrong: an accented letter drawn as its bare base
// letter, or a sign drawn as a character no font has. Used by the page tests in Chromium and by
// the real-window tests in WebKitGTK, whose text drawing differs.
(() => {
  const SIZE = 48;
  const canvas = document.createElement('canvas');
  canvas.width = SIZE * 2;
  canvas.height = SIZE * 2;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const pictures = new Map();
  const picture = (font, text) => {
    const key = `${font}|${text}`;
    if (!pictures.has(key)) {
      context.clearRect(0, 0, canvas.width, canvas.height);
      context.font = font;
      context.textBaseline = 'middle';
      context.fillText(text, SIZE / 2, SIZE);
      const alpha = context.getImageData(0, 0, canvas.width, canvas.height).data.filter((_, i) => i % 4 === 3);
      pictures.set(key, alpha.join(','));
    }
    return pictures.get(key);
  };
  // U+0378 is unassigned: what the font stack draws for a character it lacks.
  const NO_GLYPH = '\u0378';
  const shown = (element, text) => {
    const transform = getComputedStyle(element).textTransform;
    return transform === 'uppercase' ? text.toLocaleUpperCase(document.documentElement.lang || 'pt-BR') : text;
  };
  const faults = new Set();
  const check = (element, text) => {
    const style = getComputedStyle(element);
    const font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    for (const character of new Set(shown(element, text))) {
      if (character.charCodeAt(0) < 0x80 || /\s/.test(character)) continue;
      const base = character.normalize('NFD')[0];
      if (base !== character) {
        if (picture(font, character) === picture(font, base)) faults.add(`${character} drawn as ${base} in ${style.fontFamily}`);
      } else if (picture(font, character) === picture(font, NO_GLYPH)) {
        faults.add(`${character} has no glyph in ${style.fontFamily}`);
      }
    }
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!element || element.closest('script, style')) continue;
    if (element.tagName === 'OPTION' || element.getClientRects().length > 0) check(element, node.textContent);
  }
  return [...faults].sort();
})
