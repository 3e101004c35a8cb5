// Opens the onboarding page at its window size with a stub API and reads what it shows.
import { openPage, invocations, waitUntil } from './harness.mjs';
import { setupStatus } from './onboarding-status.mjs';

const WINDOW = { width: 520, height: 760 };

// Answers that every wizard test needs; `answers` adds to or replaces them. The status of
// save_setup_progress is the loaded one unless given. The page runs on the paused fake clock: its
// live refresh redraws the step (and clears the status line) every 2 s, which a case sees only
// where it runs the clock.
export async function openWizard(browser, { status = setupStatus(), answers = {}, locale = 'pt-BR', api = true } = {}) {
  const all = {
    get_setup_status: { value: status },
    save_setup_progress: { value: status },
    set_hotkey_observe: { value: null },
    ...answers,
  };
  return openPage(browser, 'onboarding.html', { answers: all, locale, clock: true, api, viewport: WINDOW });
}

export const text = (page, id) => page.evaluate((name) => document.getElementById(name).textContent, id);

export const shown = (page, id) => page.evaluate((name) => {
  const element = document.getElementById(name);
  return Boolean(element) && element.getClientRects().length > 0;
}, id);

export const disabled = (page, id) => page.evaluate((name) => document.getElementById(name).disabled, id);

export const statusLine = (page) => page.evaluate(() => {
  const element = document.getElementById('status');
  const style = element.classList.contains('positive') ? 'positive' : element.classList.contains('error') ? 'error' : '';
  return { text: element.textContent, style };
});

export const listItems = (page, id) => page.evaluate((name) =>
  [...document.getElementById(name).querySelectorAll('li')].map((item) => item.textContent), id);

export async function waitText(page, id, expected) {
  await waitUntil(() => page.evaluate(([name, value]) => document.getElementById(name)?.textContent === value, [id, expected]),
    `#${id} to read "${expected}"`);
}

// The commands invoked so far with their arguments, without the polling of the status.
export async function commands(page, { withStatus = false } = {}) {
  const calls = await invocations(page);
  return calls.filter((call) => withStatus || call.command !== 'get_setup_status');
}

export async function calls(page, command) {
  return (await invocations(page)).filter((call) => call.command === command);
}

export async function click(page, id) {
  await page.click(`#${id}`);
}

// Picks a choice card by its value.
export async function pick(page, blockIndex, value) {
  await page.click(`#choices .choice-block:nth-child(${blockIndex + 1}) .choice[data-value="${value}"]`);
}
