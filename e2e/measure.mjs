// What a user would see as broken on a page, measured inside the page; the
// browser tests and the desktop window's layout check both run it.

// Runs in the page: what a user would see as broken.
export function measure() {
  const problems = [];
  const describe = (el) => {
    const text = (el.getAttribute('aria-label') || el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 40);
    return `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''} "${text}"`;
  };
  // Text for screen readers only is clipped on purpose.
  const shown = (el) =>
    !el.closest('.sr-only') && el.checkVisibility({ visibilityProperty: true, opacityProperty: false }) && el.getClientRects().length > 0;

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
    // The engine draws its drop-down arrow inside the padding box: about
    // 20 px in Chromium, 26 px in WebKitGTK.
    const arrow = cs.appearance === 'none' ? 0 : /Chrome\//.test(navigator.userAgent) ? 20 : 26;
    const room = select.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - arrow;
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
  // A control stays inside its card, and the script box keeps room to write.
  for (const el of all.filter((e) => e.matches('button, input, select, textarea'))) {
    const card = el.parentElement?.closest('.panel, .card');
    if (!card || card.matches('.content')) continue;
    const r = el.getBoundingClientRect();
    const c = card.getBoundingClientRect();
    if (r.left < c.left - 1 || r.right > c.right + 1) problems.push(`outside its card: ${describe(el)}`);
  }
  for (const el of all.filter((e) => e.matches('textarea[aria-label="Script"]'))) {
    const width = el.getBoundingClientRect().width;
    if (width < 360) problems.push(`script box only ${Math.round(width)} px wide`);
  }
  return problems;
}

