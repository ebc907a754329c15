// ad-hoc screenshots (not committed)
import { openApp } from './harness.mjs';
const app = await openApp();
const { page } = app;
const shot = async (name) => {
  for (const [w, h] of [[1280, 800], [960, 640]]) {
    await page.setViewportSize({ width: w, height: h });
    for (const light of [false, true]) {
      await page.evaluate((l) => document.documentElement.classList.toggle('light', l), light);
      await page.waitForTimeout(400);
      await page.screenshot({ path: `/tmp/i12a-shots/${name}-${w}-${light ? 'light' : 'dark'}.png` });
    }
  }
  await page.evaluate(() => document.documentElement.classList.toggle('light', false));
  await page.setViewportSize({ width: 1280, height: 800 });
};
try {
  await page.fill('textarea[aria-label="Script"]', 'A short voice-over for the list.');
  await page.selectOption('#studio-voice', 'en-US-AriaNeural');
  await page.click('button:has-text("Generate voice-over")');
  await page.locator('.done-line').waitFor({ timeout: 120000 });
  await page.click('button:has-text("Save as…")');
  await page.locator('.nf-prompt input').fill('/tmp/i12a-shots/x.mp3');
  await page.click('.nf-prompt button:has-text("OK")');
  await page.locator('[data-testid="saved-notice"]').waitFor();
  await shot('done');
  await page.click('button:has-text("New")');
  await page.selectOption('#studio-voice', 'fil-PH-BlessicaNeural');
  await page.click('button:has-text("Generate voice-over")');
  await page.locator('.error-box').waitFor({ timeout: 60000 });
  await page.selectOption('#studio-voice', 'en-US-GuyNeural');
  await page.click('button:has-text("Fast")');
  await shot('resume');
  await page.click('[title="Show path"]');
  await page.evaluate(() => document.querySelector('.recent')?.scrollIntoView());
  await shot('recent');
} finally {
  await app.close();
}
