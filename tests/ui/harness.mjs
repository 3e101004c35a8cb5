// Opens the pages of ui/ in headless Chromium with a stub of the native API object, so a test
// decides every command's answer, sees every invocation and sends events. A test file that
// imports this module gets one browser for all its cases (`browser`) and each page in a context
// of its own, closed when its case ends.
//
//   const page = await openPage(browser, 'settings.html', {
//     answers: { get_config: { value: config }, check_for_update: { error: 'offline' } },
//   });
//   await emitEvent(page, 'model-download-progress', { ... });
//   const calls = await invocations(page);
//
// A command without an answer stays pending until `answerPending` settles it, which lets a test
// choose the order of the answers. `openPage(browser, name, { api: false })` opens the page as
// an ordinary browser would (preview mode).

import { chromium } from 'playwright-core';
import { test as nodeTest, before, after, afterEach } from 'node:test';
import { readFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = process.env.PARLIVO_UI_DIR ?? path.resolve(here, '../../ui');
export const screenshotDir = process.env.PARLIVO_SCREENSHOT_DIR ?? path.resolve(here, '../../build/screenshots');
export const pageOrigin = 'http://parlivo.test';

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// How long a case waits for a condition or a browser action: a ceiling no loaded machine reaches,
// so a slow run only takes longer and never fails for it.
export const PATIENCE_MS = 5 * 60_000;
const POLL_MS = 20;

// node:test's `test` under twice the ceiling, so that a wait which gives up reports what it waited
// for before the case's own limit ends it; subtests run inside their case's limit.
export const test = (name, fn) => nodeTest(name, { timeout: 2 * PATIENCE_MS }, fn);

// Where a page's fake clock starts; it stands still until the case runs it.
const CLOCK_START = Date.parse('2026-03-02T10:00:00Z');

// Debian's chromium, headless, as every page test and the page benches drive it.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.PARLIVO_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic'],
    timeout: PATIENCE_MS,
  });
}

export let browser;
before(async () => { browser = await launchBrowser(); });
afterEach(async () => {
  await Promise.all(browser?.contexts().map((context) => context.close()) ?? []);
});
after(async () => { await browser?.close(); });

// Polls `check` until it gives a true value. It polls from Node, so it works whatever the page's
// clock does; `what` names the condition when the ceiling is reached.
export async function waitUntil(check, what = String(check)) {
  const deadline = Date.now() + PATIENCE_MS;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`still waiting for ${what} after ${PATIENCE_MS / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

// Runs in the page before its own scripts.
function installStub(answers) {
  const stub = { calls: [], pending: [], listeners: new Map(), answers };
  window.__stub = stub;
  window.parlivo = {
    invoke(command, args = {}) {
      const copy = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
      stub.calls.push({ command, args: copy });
      const answer = stub.answers[command];
      if (answer === undefined) {
        return new Promise((resolve, reject) => stub.pending.push({ command, args: copy, resolve, reject }));
      }
      if ('error' in answer) return Promise.reject(answer.error);
      return Promise.resolve(JSON.parse(JSON.stringify(answer.value ?? null)));
    },
    listen(event, handler) {
      if (!stub.listeners.has(event)) stub.listeners.set(event, new Set());
      stub.listeners.get(event).add(handler);
      return Promise.resolve(() => stub.listeners.get(event).delete(handler));
    },
  };
}

// `answers`: command name → { value } or { error }. `clock`: the page runs on Playwright's fake
// clock, paused from its first script, so its timers fire only when the case runs the clock.
// `viewport`: the window's size. `locale`: the browser language.
export async function openPage(browser, name, { api = true, answers = {}, clock = false, viewport, locale } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 740, height: 660 }, locale });
  context.setDefaultTimeout(PATIENCE_MS);
  const page = await context.newPage();
  page.pageErrors = [];
  page.on('pageerror', (error) => page.pageErrors.push(error));
  await page.route(`${pageOrigin}/**`, async (route) => {
    const relative = decodeURIComponent(new URL(route.request().url()).pathname).replace(/^\/+/, '');
    const file = path.resolve(uiDir, relative);
    if (!file.startsWith(uiDir + path.sep)) return route.fulfill({ status: 404 });
    try {
      const body = await readFile(file);
      await route.fulfill({ status: 200, body, contentType: contentTypes[path.extname(file)] ?? 'application/octet-stream' });
    } catch {
      await route.fulfill({ status: 404 });
    }
  });
  if (clock) {
    // The clock flows from its installation on the blank page until the pause, which is set
    // far enough ahead that no machine gets there first; the page itself starts paused.
    await page.clock.install({ time: CLOCK_START });
    await page.clock.pauseAt(CLOCK_START + PATIENCE_MS);
  }
  if (api) await page.addInitScript(installStub, answers);
  await page.goto(`${pageOrigin}/${name}`);
  return page;
}

// Every invocation so far, in order: [{ command, args }].
export async function invocations(page) {
  return page.evaluate(() => window.__stub.calls);
}

// Sends an event to every handler listening to it.
export async function emitEvent(page, event, payload) {
  await page.evaluate(([name, value]) => {
    for (const handler of window.__stub?.listeners.get(name) ?? []) handler(value);
  }, [event, payload]);
}

// Sets the answer of later invocations of a command.
export async function setAnswer(page, command, answer) {
  await page.evaluate(([name, value]) => { window.__stub.answers[name] = value; }, [command, answer]);
}

// Settles the oldest pending invocation of `command` with { value } or { error }; false when
// none is pending.
export async function answerPending(page, command, answer) {
  return page.evaluate(([name, value]) => {
    const index = window.__stub.pending.findIndex((call) => call.command === name);
    if (index < 0) return false;
    const [call] = window.__stub.pending.splice(index, 1);
    if ('error' in value) call.reject(value.error); else call.resolve(value.value ?? null);
    return true;
  }, [command, answer]);
}

// Waits until `command` has been invoked `count` times.
export async function waitForInvocation(page, command, count = 1) {
  await waitUntil(() => page.evaluate(([name, n]) => window.__stub.calls.filter((c) => c.command === name).length >= n,
    [command, count]), `${count} invocation(s) of ${command}`);
}

export async function screenshot(page, name) {
  await mkdir(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}
