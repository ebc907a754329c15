import { invoke } from '../bridge';
import { settings } from '../stores';

/**
 * The automatic cache prune: keeps the working folders under the chosen
 * limit. Runs once per page load; its result and any failure are ignored.
 */
export function runStartupActions(run: typeof invoke = invoke): void {
  const megabytes: unknown = settings.autoPruneCacheMB;
  if (typeof megabytes !== 'number' || !Number.isFinite(megabytes) || megabytes <= 0) return;
  run('prune_cache', { maxBytes: Math.floor(megabytes * 1024 * 1024) }).catch(() => {});
}

/** Runs `work` once the page is idle (and at the latest after `timeoutMs`). */
export function whenIdle(work: () => void, timeoutMs = 2000): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(() => work(), { timeout: timeoutMs });
  else setTimeout(work, 0);
}
