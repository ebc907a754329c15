// Wall time of one long voice-over through the Studio page in Chromium with
// the offline engine, and how much of it is spent outside the engine.
//
//   node bench/studio_page.mjs [BUILD_DIR] [CHARACTERS]
//   ENGINE_TIMER_REAL=build/tests/fake_engine node bench/studio_page.mjs
//
// The server runs from a scratch folder holding a copy of narrafon-cli and,
// as its tts_engine, a small timer that runs the real engine and logs each
// run's start and end. Outside-engine time = wall time - summed engine runs.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { benchScript } from './script_text.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? path.join(here, '..', 'build'));
const characters = Number(process.argv[3] ?? 20000);

const scratch = mkdtempSync(path.join(tmpdir(), 'narrafon-bench-'));
const log = path.join(scratch, 'engine.log');
copyFileSync(path.join(build, 'narrafon-cli'), path.join(scratch, 'narrafon-cli'));
const timer = ['-O2', '-o', path.join(scratch, 'tts_engine'), path.join(here, 'engine_timer.c')];
// Static when the C library allows it: the timer's own loading is neither
// the core's time nor the engine's.
try { execFileSync('cc', ['-static', ...timer], { stdio: 'ignore' }); } catch { execFileSync('cc', timer); }
execFileSync('chmod', ['+x', path.join(scratch, 'narrafon-cli')]);
// ENGINE_TIMER_REAL=build/tests/fake_engine measures the page and core alone.
process.env.ENGINE_TIMER_REAL = path.resolve(process.env.ENGINE_TIMER_REAL ?? path.join(build, 'tts_engine'));
process.env.ENGINE_TIMER_LOG = log;
process.env.NARRAFON_BUILD_DIR = scratch;
const { openApp } = await import('../e2e/harness.mjs');

const script = benchScript(characters);

// CPU seconds (user + system) the server process has used so far.
function serverCpu() {
  const exe = path.join(scratch, 'narrafon-cli');
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let target;
    try { target = readlinkSync(`/proc/${pid}/exe`); } catch { continue; }
    if (target !== exe) continue;
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    const ticks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
    return (Number(fields[11]) + Number(fields[12])) / ticks; // utime, stime
  }
  return NaN;
}

const app = await openApp();
try {
  const { page } = app;
  // The name of each command call, in the order the page sent them; their
  // times come from the page's own resource timing.
  const calls = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/invoke')) calls.push({ cmd: JSON.parse(r.postData() ?? '{}').cmd });
  });
  await page.fill('textarea[aria-label="Script"]', script);
  await page.focus('#studio-voice');  // the select fills its list on focus
  await page.selectOption('#studio-voice', 'en-US-AriaNeural');
  const callsBefore = calls.length;
  // Both ends are taken inside the page: the click as it is dispatched and
  // the first frame in which "Done" is in the document.
  await page.evaluate(() => {
    const w = window;
    // Only the run's own requests, however many the page made before.
    performance.clearResourceTimings();
    performance.setResourceTimingBufferSize(10000);
    document.addEventListener('click', () => { w.__t0 ??= Date.now(); }, { capture: true });
    new MutationObserver((_, obs) => {
      if (document.querySelector('.done-line')) { w.__t1 = Date.now(); obs.disconnect(); }
    }).observe(document.body, { childList: true, subtree: true });
  });
  const cpuBefore = serverCpu();
  await page.click('button:has-text("Generate voice-over")');
  await page.locator('.done-line').waitFor({ timeout: 30 * 60_000 });
  const serverCpuS = serverCpu() - cpuBefore;
  const { t0, t1, origin, invokes } = await page.evaluate(() => ({
    t0: window.__t0,
    t1: window.__t1,
    origin: performance.timeOrigin,
    invokes: performance.getEntriesByType('resource')
      .filter((e) => e.name.endsWith('/api/invoke'))
      .map((e) => ({ start: e.startTime, end: e.responseEnd })),
  }));
  const line = (await page.innerText('.done-line')).trim();

  const runs = readFileSync(log, 'utf8').trim().split('\n').map((l) => l.split(' ').map(Number));
  const engineMs = runs.reduce((sum, [s, e]) => sum + (e - s) / 1e6, 0);
  const firstStart = Math.min(...runs.map(([s]) => s)) / 1e6;
  const lastEnd = Math.max(...runs.map(([, e]) => e)) / 1e6;
  const wall = t1 - t0;
  const outside = wall - engineMs;
  console.log(`script: ${script.length} characters; ${line}`);
  console.log(`engine runs: ${runs.length} (failed: ${runs.filter((r) => r[2] !== 0).length})`);
  console.log(`wall, "Generate voice-over" to "Done": ${(wall / 1000).toFixed(2)} s`);
  console.log(`inside the engine (sum of runs): ${(engineMs / 1000).toFixed(2)} s`);
  console.log(`outside the engine: ${(outside / 1000).toFixed(2)} s = ${((outside / wall) * 100).toFixed(2)} %`);
  const engineCpuS = runs.reduce((sum, r) => sum + r[3] / 1e9, 0);
  console.log(`CPU: engine ${engineCpuS.toFixed(2)} s, server (core, bridge, files) ${serverCpuS.toFixed(2)} s = ${((serverCpuS / (serverCpuS + engineCpuS)) * 100).toFixed(2)} % of the two`);
  console.log(`  before the first engine run: ${(firstStart - t0).toFixed(0)} ms; after the last: ${(t1 - lastEnd).toFixed(0)} ms`);
  // Times from the page's own resource timing, names from the requests seen
  // (both in the order the page sent them).
  invokes.forEach((c, i) => {
    const start = origin + c.start - t0;
    console.log(`  ${calls[callsBefore + i]?.cmd ?? '?'}: +${start.toFixed(1)} ms, ${(c.end - c.start).toFixed(1)} ms`);
  });
  console.log(`  between engine runs: ${((lastEnd - firstStart - engineMs)).toFixed(0)} ms over ${runs.length - 1} gaps`);
  console.log(`studio ${script.length} chars: outside the engine ${((outside / wall) * 100).toFixed(1)} % ` +
    `(engine ${(engineMs / 1000).toFixed(1)} s of ${(wall / 1000).toFixed(1)} s)`);
} finally {
  await app.close();
  rmSync(scratch, { recursive: true, force: true });
}
