// Shared set-up for the browser tests: the real `narrafon-cli serve` with
// its own cache and data folders, and Debian's chromium driven through
// playwright-core. Screenshots are kept in <build>/artifacts.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = path.resolve(process.env.NARRAFON_BUILD_DIR ?? path.join(here, '..', 'build'));
export const artifactsDir = path.join(buildDir, 'artifacts');

export const NO_SPEECH_SERVICE = 'ws://127.0.0.1:9/consumer/speech/synthesize/readaloud';

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// Starts the server and resolves once it has printed its address. The
// engine's online voices go to `speechEndpoint`: by default a port of this
// machine where nothing listens, so the automatic voice source speaks
// offline and no test reaches the internet.
export async function startServer({ speechEndpoint = NO_SPEECH_SERVICE } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), 'narrafon-e2e-'));
  const env = {
    ...process.env,
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DATA_HOME: path.join(home, 'data'),
    NARRAFON_SPEECH_ENDPOINT: speechEndpoint,
  };
  delete env.NARRAFON_VOICE_SOURCE;
  const proc = spawn(path.join(buildDir, 'narrafon-cli'), ['serve', '--port', '0'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // A test run that dies must not leave the server behind.
  const reap = () => proc.kill('SIGKILL');
  process.once('exit', reap);
  proc.once('exit', () => process.off('exit', reap));
  let stderr = '';
  proc.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });

  const address = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`serve printed no address in 15 s: ${out}${stderr}`)), 15000);
    proc.stdout.setEncoding('utf8').on('data', (d) => {
      out += d;
      const m = out.match(/ is at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})\n/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`serve exited with ${code}: ${stderr}`));
    });
    proc.once('error', reject);
  });

  return {
    address,
    origin: new URL(address).origin,
    home,
    cacheRoot: path.join(home, 'cache', 'com.narrafon.tts'),
    dataRoot: path.join(home, 'data', 'com.narrafon.tts'),
    stderr: () => stderr,
    async stop() {
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await once(proc, 'exit');
      }
      rmSync(home, { recursive: true, force: true });
      return proc.exitCode;
    },
  };
}

// The stand-in speech service (tests/tool_speech_service.cpp) on a port of
// this machine. `play(scene)` picks how it answers from the next connection
// on ("normal", "failing" for HTTP 503, ...); `stop()` takes it away, so the
// service is out of reach from then on.
export async function startSpeechService() {
  const control = mkdtempSync(path.join(tmpdir(), 'narrafon-speech-'));
  const proc = spawn(path.join(buildDir, 'tests', 'speech_service'),
    [`--port-file=${path.join(control, 'port')}`, `--control=${control}`], { stdio: 'ignore' });
  const reap = () => proc.kill('SIGKILL');
  process.once('exit', reap);
  const portFile = path.join(control, 'port');
  // Written once the service listens; the wait is bounded by the file, not by time.
  while (!existsSync(portFile) || readFileSync(portFile, 'utf8') === '') {
    if (proc.exitCode !== null) throw new Error('the stand-in speech service did not start');
    await new Promise((r) => setTimeout(r, 10));
  }
  const port = Number(readFileSync(portFile, 'utf8'));
  return {
    endpoint: `ws://127.0.0.1:${port}/consumer/speech/synthesize/readaloud`,
    play(scene) {
      writeFileSync(path.join(control, 'scenario'), scene);
    },
    log() {
      const file = path.join(control, 'log');
      return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGKILL');
        await once(proc, 'exit');
      }
      process.off('exit', reap);
      rmSync(control, { recursive: true, force: true });
    },
  };
}

export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

// Server + browser + a page already at the app's address (the main
// window's size). `problems` collects console errors and uncaught
// exceptions, so a test can assert the page ran cleanly under its policy.
// Evaluated rather than added as a script tag: the page's policy allows no
// inline scripts. Read once, when a test first audits.
let axe = null;
function axeSource() {
  axe ??= readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  return axe;
}

// The first screen is drawn before the page's script is even asked for; a
// test acts on a freshly loaded page once the script has taken it over, as
// a user's first click in practice does.
export function whenMounted(page) {
  return page.waitForFunction(() => performance.getEntriesByName('narrafon-mounted').length > 0, null, {
    timeout: 30_000,
  });
}

export async function openApp(serverOptions = {}) {
  const server = await startServer(serverOptions);
  let browser;
  try {
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const problems = [];
    page.on('console', (msg) => {
      if (msg.type() === 'error') problems.push(msg.text());
    });
    page.on('pageerror', (err) => problems.push(String(err)));
    const mounted = () => whenMounted(page);
    await page.goto(server.address);
    await mounted();
    return {
      server,
      browser,
      context,
      page,
      problems,
      async screenshot(name) {
        mkdirSync(artifactsDir, { recursive: true });
        const file = path.join(artifactsDir, `${name}.png`);
        await page.screenshot({ path: file });
        return file;
      },
      // Both themes of what is on screen now; the page returns to dark
      // afterwards. Colours ease over a few hundred milliseconds, so each
      // shot waits for them to settle.
      async screenshotBothThemes(name) {
        const setLight = (on) =>
          page.evaluate((light) => document.documentElement.classList.toggle('light', light), on);
        await setLight(false);
        await page.waitForTimeout(400);
        await this.screenshot(`${name}-dark`);
        await setLight(true);
        await page.waitForTimeout(400);
        await this.screenshot(`${name}-light`);
        await setLight(false);
        await page.waitForTimeout(400);
      },
      // Reloads the page and waits until its script has taken over again.
      async reload() {
        await page.reload();
        await mounted();
      },
      // Through the sidebar, as a user goes; resolves once the route shows.
      // Pages other than the Studio load their own file when first opened,
      // so the address changes before the page is drawn.
      async gotoRoute(route) {
        await page.click(`nav a[href="${route}"]`);
        await page.waitForFunction(
          (r) => location.pathname === r && document.querySelector('.page-scroll')?.firstElementChild,
          route,
        );
      },
      // Fills the page's own text prompt and confirms it.
      async answerPrompt(value) {
        const input = page.locator('.nf-prompt input');
        await input.waitFor();
        await input.fill(value);
        await page.click('.nf-prompt button:has-text("OK")');
      },
      // axe-core's serious and critical findings on the page as it stands,
      // in both themes, each prefixed with `where` and the theme. The page
      // returns to dark afterwards.
      async audit(where) {
        if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource());
        const found = [];
        for (const light of [false, true]) {
          await page.evaluate((on) => document.documentElement.classList.toggle('light', on), light);
          await page.waitForTimeout(450);  // colours ease; contrast is measured once they settle
          const violations = await page.evaluate(async () => {
            const result = await window.axe.run(document, {
              runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
              resultTypes: ['violations'],
            });
            return result.violations
              .filter((v) => v.impact === 'serious' || v.impact === 'critical')
              .map((v) => `${v.id}: ${v.nodes.slice(0, 4).map((n) => n.target.join(' ') + (n.failureSummary ? ` (${n.failureSummary.split('\n').slice(1, 2).join('').trim()})` : '')).join('; ')}`);
          });
          found.push(...violations.map((v) => `${where} ${light ? 'light' : 'dark'}: ${v}`));
        }
        await page.evaluate(() => document.documentElement.classList.remove('light'));
        await page.waitForTimeout(450);
        return found;
      },
      async close() {
        await browser.close();
        return server.stop();
      },
    };
  } catch (err) {
    await browser?.close();
    await server.stop();
    throw err;
  }
}

// The length of the ID3v2 tag in front of an MP3's frames, from the tag's
// own header; 0 when the bytes start with no tag.
export function id3TagLength(bytes) {
  if (bytes.length < 10 || bytes.subarray(0, 3).toString('latin1') !== 'ID3') return 0;
  const size = ((bytes[6] & 0x7f) << 21) | ((bytes[7] & 0x7f) << 14) | ((bytes[8] & 0x7f) << 7) | (bytes[9] & 0x7f);
  return 10 + size + (bytes[5] & 0x10 ? 10 : 0);
}
