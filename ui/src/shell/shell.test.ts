import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startConnectivity } from './connectivity.svelte';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('connectivity', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('goes offline without asking the core when the web view has no network', async () => {
    const probe = vi.fn(async () => true);
    const c = startConnectivity({ probe, browserOnline: () => false, target: new EventTarget() as never });
    await vi.advanceTimersByTimeAsync(0);
    expect(probe).not.toHaveBeenCalled();
    expect([c.online, c.checking]).toEqual([false, false]);
    c.stop();
  });

  it('stays "checking" until the first answer, then follows each check', async () => {
    const answers = [deferred<boolean>(), deferred<boolean>(), deferred<boolean>(), deferred<boolean>()];
    let call = 0;
    const probe = vi.fn(() => answers[call++].promise);
    const target = new EventTarget();
    const c = startConnectivity({ probe, browserOnline: () => true, target: target as never });
    expect([c.online, c.checking]).toEqual([true, true]);
    answers[0].resolve(false);
    await vi.advanceTimersByTimeAsync(0);
    expect([c.online, c.checking]).toEqual([false, false]);

    await vi.advanceTimersByTimeAsync(30_000);
    expect(probe).toHaveBeenCalledTimes(2);
    answers[1].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(c.online).toBe(true);

    target.dispatchEvent(new Event('offline'));
    expect(probe).toHaveBeenCalledTimes(3);
    answers[2].reject('probe failed');
    await vi.advanceTimersByTimeAsync(0);
    expect(c.online).toBe(false);

    target.dispatchEvent(new Event('online'));
    c.stop();
    answers[3].resolve(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(c.online).toBe(false);
    expect(probe).toHaveBeenCalledTimes(4);
  });
});

describe('start-up prune', () => {
  it.each([
    [undefined, 524_288_000],
    [2048, 2_147_483_648],
    [0, null],
    [-5, null],
    ['500', null],
  ])('limit %s sends %s', async (limit, maxBytes) => {
    localStorage.clear();
    if (limit !== undefined) {
      localStorage.setItem('narrafon-settings', JSON.stringify({ state: { autoPruneCacheMB: limit }, version: 0 }));
    }
    vi.resetModules();
    const { runStartupActions } = await import('./startup');
    const run = vi.fn(() => Promise.reject('ignored'));
    runStartupActions(run as never);
    if (maxBytes === null) expect(run).not.toHaveBeenCalled();
    else expect(run).toHaveBeenCalledWith('prune_cache', { maxBytes });
  });
});

describe('routing', () => {
  it('sends unknown and empty routes to the Studio without a history entry', async () => {
    vi.resetModules();
    const { router, syncFromLocation, navigate } = await import('./router.svelte');
    for (const start of ['/', '/nowhere', '/studio/extra']) {
      window.history.replaceState(null, '', start);
      const before = window.history.length;
      syncFromLocation();
      expect(window.location.pathname).toBe('/studio');
      expect(router.path).toBe('/studio');
      expect(window.history.length).toBe(before);
    }
    window.history.replaceState(null, '', '/library/');
    syncFromLocation();
    expect(router.path).toBe('/library');
    navigate('/settings');
    expect(window.location.pathname).toBe('/settings');
    expect(router.path).toBe('/settings');
  });
});
