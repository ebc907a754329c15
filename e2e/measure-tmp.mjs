import { openApp } from './harness.mjs';
const app = await openApp();
const { page } = app;
await page.locator('.offline-banner').waitFor({ timeout: 30000 });
for (const [w,h] of [[1280,800],[1024,700]]) {
await page.setViewportSize({ width: w, height: h });
await page.waitForTimeout(300);
console.log(w,h, await page.evaluate(() => {
  const q = (s) => document.querySelector(s);
  const r = (s) => Math.round(q(s)?.getBoundingClientRect().height);
  return { pageScroll: [q('.page-scroll').clientHeight, q('.page-scroll').scrollHeight], header: r('header') , studio: r('.studio'), middle: [q('.middle').clientHeight, q('.middle').scrollHeight], foot: r('.foot'), h2: r('.controls h2'), vc: r('.voice-controls'), banner: r('.offline-banner') };
}));
}
await app.close();
