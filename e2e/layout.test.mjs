// Every page at the main window's size and at its minimum, measured: one
// scrollbar at most, nothing cut off, and the controls that matter in view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';

const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 700 },
  { width: 960, height: 640 },
];

let app;
before(async () => {
  app = await openApp();
  // The offline banner stands at the top in these tests (there is no
  // service to reach); it must not push the page into a second scrollbar.
  await app.page.locator('.offline-banner').waitFor({ timeout: 30_000 });
});
after(async () => {
  assert.equal(await app?.close(), 0);
});

async function gotoRoute(route) {
  await app.page.click(`nav a[href="${route}"]`);
  await app.page.waitForFunction((r) => location.pathname === r, route);
}

// Runs in the page: what a user would see as broken.
function measure() {
  const problems = [];
  const describe = (el) => {
    const text = (el.getAttribute('aria-label') || el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 40);
    return `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''} "${text}"`;
  };
  const shown = (el) => el.checkVisibility({ visibilityProperty: true, opacityProperty: false }) && el.getClientRects().length > 0;

  const root = document.documentElement;
  if (root.scrollHeight > innerHeight + 1) problems.push(`the window scrolls (${root.scrollHeight} > ${innerHeight})`);
  if (root.scrollWidth > innerWidth + 1) problems.push(`the window scrolls sideways (${root.scrollWidth} > ${innerWidth})`);

  const all = [...document.querySelectorAll('body *')].filter(shown);
  const scrollers = all.filter((el) => {
    const cs = getComputedStyle(el);
    return /(auto|scroll)/.test(cs.overflowY) && el.clientHeight > 0 && el.scrollHeight > el.clientHeight + 1;
  });
  if (scrollers.length > 1) problems.push(`${scrollers.length} scrollbars: ${scrollers.map(describe).join(', ')}`);
  for (const el of all) {
    const cs = getComputedStyle(el);
    if (/(auto|scroll)/.test(cs.overflowX) && el.scrollWidth > el.clientWidth + 1 && el.tagName !== 'TEXTAREA') {
      problems.push(`scrolls sideways: ${describe(el)}`);
    }
  }

  // Text cut by its own box: a name shown whole in a tooltip may shorten.
  for (const el of all) {
    const hasText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
    if (!hasText || el.title) continue;
    const cs = getComputedStyle(el);
    if (cs.overflowX === 'visible' && cs.textOverflow !== 'ellipsis') continue;
    if (el.scrollWidth > el.clientWidth + 1) problems.push(`text cut: ${describe(el)} (${el.scrollWidth} > ${el.clientWidth})`);
  }

  // A select shows its chosen text whole.
  const canvas = document.createElement('canvas').getContext('2d');
  for (const select of all.filter((el) => el.tagName === 'SELECT')) {
    const cs = getComputedStyle(select);
    canvas.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const text = select.selectedOptions[0]?.text ?? '';
    const room = select.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    const need = canvas.measureText(text).width;
    if (need > room + 0.5) problems.push(`select text cut: "${text}" needs ${need.toFixed(0)} px, has ${room.toFixed(0)}`);
  }

  // Controls inside the box that clips them, not under or beside it.
  const clipper = (el) => {
    for (let p = el.parentElement; p; p = p.parentElement) {
      const cs = getComputedStyle(p);
      if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') return p;
    }
    return null;
  };
  for (const el of all.filter((e) => e.matches('button, input, select, textarea, [role="progressbar"], [data-testid]'))) {
    const box = clipper(el);
    if (!box) continue;
    const r = el.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    if (r.left < b.left - 1 || r.right > b.right + 1) problems.push(`cut at the side: ${describe(el)}`);
    // Within a scroller the page can reach it; elsewhere it must be in view.
    const scrolls = /(auto|scroll)/.test(getComputedStyle(box).overflowY);
    if (!scrolls && (r.top < b.top - 1 || r.bottom > b.bottom + 1)) problems.push(`cut at the top or foot: ${describe(el)}`);
  }
  return problems;
}

async function check(name) {
  const { page } = app;
  await page.waitForTimeout(150);
  const problems = await page.evaluate(measure);
  await app.screenshotBothThemes(name);
  return problems;
}

test('every page fits at 1280×800, 1024×700 and 960×640 without clipping', async () => {
  const { page } = app;
  const found = [];
  await page.evaluate(() => {
    // Long names, the worst case for the cast and the pickers.
    const draft = JSON.parse(localStorage.getItem('narrafon-podcast') ?? '{"state":{}}');
    void draft;
  });
  for (const size of SIZES) {
    await page.setViewportSize(size);
    const tag = `${size.width}x${size.height}`;
    for (const route of ['/studio', '/library', '/settings', '/podcast']) {
      await gotoRoute(route);
      found.push(...(await check(`layout-${tag}${route.replace('/', '-')}`)).map((p) => `${tag} ${route}: ${p}`));
    }
  }
  assert.deepEqual(found, []);
});
