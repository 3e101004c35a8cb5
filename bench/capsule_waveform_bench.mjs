// What the capsule page spends on `waveform-data` at the recording rate (every 50 ms): the CPU
// time of every browser process (renderer, compositor, browser) in headless Chromium, as a share
// of one core, against the same page left idle for as long.
// Idle and fed spans alternate, and the median difference is reported, so load from elsewhere on
// the machine weighs less.
//   node bench/capsule_waveform_bench.mjs [seconds per span] [rounds]

import { launchBrowser, openPage } from '../tests/ui/harness.mjs';

const seconds = Number(process.argv[2] ?? 5);
const rounds = Number(process.argv[3] ?? 5);
const LEVEL_INTERVAL_MS = 50;

async function cpuSeconds(client) {
  const { processInfo } = await client.send('SystemInfo.getProcessInfo');
  return processInfo.reduce((sum, process) => sum + process.cpuTime, 0);
}

async function measure(page, client, feed) {
  await page.evaluate(([interval, on]) => {
    const handlers = window.__stub.listeners.get('waveform-data') ?? new Set();
    window.__feed = on ? setInterval(() => {
      const levels = Array.from({ length: 7 }, () => 0.08 + Math.random() * 0.92);
      for (const handler of handlers) handler(levels);
    }, interval) : 0;
  }, [LEVEL_INTERVAL_MS, feed]);
  const before = await cpuSeconds(client);
  const started = performance.now();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const after = await cpuSeconds(client);
  const wall = (performance.now() - started) / 1000;
  await page.evaluate(() => clearInterval(window.__feed));
  return (after - before) / wall;
}

const browser = await launchBrowser();
const page = await openPage(browser, 'overlay.html', { viewport: { width: 520, height: 168 } });
await page.evaluate(() => window.__stub.listeners.get('overlay-state')
  .forEach((handler) => handler({ state: 'recording', text: 'Ouvindo sua voz...' })));
const client = await browser.newBrowserCDPSession();

// The page script alone: the handler run back to back, without frames in between.
const scriptMs = await page.evaluate(() => {
  const handlers = [...window.__stub.listeners.get('waveform-data')];
  const CALLS = 2000;
  const started = performance.now();
  for (let i = 0; i < CALLS; ++i) {
    const levels = Array.from({ length: 7 }, (_, k) => 0.08 + ((i * 7 + k * 3) % 13) / 13);
    for (const handler of handlers) handler(levels);
  }
  return (performance.now() - started) / CALLS;
});
console.log(`waveform-data handler alone: ${(scriptMs * 1000).toFixed(1)} µs per update, ` +
  `${(scriptMs * 20 / 1000 * 100).toFixed(4)} % of a core at 20 updates a second`);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const idle = [];
const fed = [];
for (let round = 0; round < rounds; ++round) {
  idle.push(await measure(page, client, false));
  fed.push(await measure(page, client, true));
}
const percent = (share) => `${(share * 100).toFixed(2)} %`;
console.log(`capsule page in headless Chromium, all browser processes, ${rounds} rounds of ${seconds} s: ` +
  `idle (recording look) median ${percent(median(idle))} of a core, with waveform-data every ${LEVEL_INTERVAL_MS} ms ` +
  `${percent(median(fed))}; the levels cost ${percent(median(fed.map((value, i) => value - idle[i])))} (median of the rounds)`);
await browser.close();
