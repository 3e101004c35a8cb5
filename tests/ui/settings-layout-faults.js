// One expression: a function that lists the elements of the page whose content is wider than
// their box, or that stick out of their card, header, footer or the window. Scrolling areas (the
// content pane, the text area, the selector) may hold more. Used by the page tests in Chromium and
// by the real-window test in WebKitGTK.
(() => {
  const faults = [];
  const width = document.documentElement.clientWidth;
  if (document.documentElement.scrollWidth > width) faults.push(`page scrolls sideways: ${document.documentElement.scrollWidth}`);
  const scrollers = new Set(['TEXTAREA', 'SELECT']);
  for (const element of document.querySelectorAll('body *')) {
    const box = element.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    if (getComputedStyle(element).visibility === 'hidden') continue;
    const name = element.id || element.className || element.tagName;
    if (!scrollers.has(element.tagName) && !element.classList.contains('content')
      && element.scrollWidth > element.clientWidth + 1 && element.clientWidth > 0) {
      faults.push(`${name} cut: content ${element.scrollWidth} in ${element.clientWidth}`);
    }
    const frame = element.parentElement?.closest('.card, .model-card, .stat, .app-header, .app-footer, .tabs, .mode-card, .key');
    const outer = frame ? frame.getBoundingClientRect() : { left: 0, right: width };
    if (box.left < outer.left - 0.5 || box.right > outer.right + 0.5) {
      faults.push(`${name} outside its frame: ${box.left}-${box.right} in ${outer.left}-${outer.right}`);
    }
  }
  return faults;
})
