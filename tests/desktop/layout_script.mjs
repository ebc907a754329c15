// Prints the script desktop_probe runs inside the real window for the
// layout check: the browser tests' measure() and a driver that, called with
// `step` = 0, 1, 2..., shows one page in one theme per call and answers
// {shot, problems} (a screenshot is taken after each answer), then {done}.
//
//   node layout_script.mjs > script.js
import { measure } from '../../e2e/measure.mjs';

const driver = async (step, size) => {
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test) => {
    for (let i = 0; i < 100 && !test(); i++) await pause(100);
    return test();
  };
  // Each page in both themes; the podcast's cast step for its voice pickers.
  const pages = [['/studio'], ['/library'], ['/settings'], ['/podcast'], ['/podcast', 'Next']];
  const shot = pages[step >> 1];
  if (!shot) return JSON.stringify({ done: true });
  const [route, next] = shot;
  const light = (step & 1) === 1;
  const problems = [];
  // The offline banner (no service in the tests) takes its place first.
  if (step === 0) await until(() => document.querySelector('.offline-banner'));
  if (!light) {
    const scroller = document.querySelector('.page-scroll');
    if (location.pathname !== route) {
      // Left scrolled to its foot: the next page must still open at its top.
      if (scroller) scroller.scrollTop = scroller.scrollHeight;
      document.querySelector(`nav a[href="${route}"]`).click();
      await until(() => location.pathname === route);
      await frames();
      if (scroller && scroller.scrollTop !== 0) problems.push(`${route} opened scrolled to ${scroller.scrollTop} px`);
    }
    if (next) {
      // Next waits for a podcast name.
      const name = document.querySelector('input[placeholder="Enter your podcast title…"]');
      if (name && name.value === '') {
        name.value = 'A podcast with a rather long title for a show';
        name.dispatchEvent(new Event('input', { bubbles: true }));
        await frames();
      }
      [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === next)?.click();
      if (!(await until(() => document.querySelector('[aria-label^="Voice of character 1:"]')))) {
        problems.push('the cast step did not open');
      }
    }
  }
  document.documentElement.classList.toggle('light', light);
  // Colours ease over a few hundred milliseconds.
  await pause(500);
  await frames();
  if (!light) problems.push(...measure());
  const name = `desktop-layout-${size}${route.replace('/', '-')}${next ? '-2' : ''}-${light ? 'light' : 'dark'}`;
  return JSON.stringify({ shot: name, problems: problems.map((p) => `${size} ${route}${next ? ' 2' : ''}: ${p}`) });
};

process.stdout.write(`const measure = ${measure.toString()};\nreturn await (${driver.toString()})(step, size);\n`);
