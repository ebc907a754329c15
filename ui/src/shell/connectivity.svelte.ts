import { invoke } from '../bridge';

export const POLL_INTERVAL_MS = 30_000;

export interface Connectivity {
  readonly online: boolean;
  readonly checking: boolean;
  /** Runs one check now. */
  check(): Promise<void>;
  /** Stops the polling; a check still under way no longer changes anything. */
  stop(): void;
}

export interface ConnectivityDeps {
  probe?: () => Promise<boolean>;
  browserOnline?: () => boolean;
  target?: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  intervalMs?: number;
}

/**
 * Watches whether the online speech service is reachable: a check at once,
 * every 30 seconds, and whenever the web view reports going on- or offline.
 * Checks are not serialised; the last to finish decides.
 */
export function startConnectivity(deps: ConnectivityDeps = {}): Connectivity {
  const probe = deps.probe ?? (() => invoke<boolean>('check_connectivity'));
  const browserOnline = deps.browserOnline ?? (() => navigator.onLine !== false);
  const target = deps.target ?? window;

  const state = $state({ online: true, checking: true });
  let stopped = false;

  async function check(): Promise<void> {
    if (stopped) return;
    if (!browserOnline()) {
      state.online = false;
      state.checking = false;
      return;
    }
    let reachable: boolean;
    try {
      reachable = (await probe()) === true;
    } catch {
      reachable = false;
    }
    if (stopped) return;
    state.online = reachable;
    state.checking = false;
  }

  const onChange = () => void check();
  target.addEventListener('online', onChange);
  target.addEventListener('offline', onChange);
  const timer = setInterval(onChange, deps.intervalMs ?? POLL_INTERVAL_MS);
  void check();

  return {
    get online() {
      return state.online;
    },
    get checking() {
      return state.checking;
    },
    check,
    stop() {
      stopped = true;
      clearInterval(timer);
      target.removeEventListener('online', onChange);
      target.removeEventListener('offline', onChange);
    },
  };
}
