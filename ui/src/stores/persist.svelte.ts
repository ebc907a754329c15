// One persisted store: a reactive state object kept in the web view's local
// storage under one key as {"state": {...}, "version": 0}.

const STORE_VERSION = 0;

function storage(): Storage | null {
  try {
    const s = globalThis.localStorage;
    return s ?? null;
  } catch {
    // Access itself can throw (storage disabled for this origin).
    return null;
  }
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Reads the stored item and lays its top-level fields over the defaults.
 * Nested values are taken whole, unchecked, as they were stored.
 */
export function loadState<T extends object>(key: string, defaults: T): T {
  const store = storage();
  let text: string | null = null;
  try {
    text = store ? store.getItem(key) : null;
  } catch {
    text = null;
  }
  if (text === null) return defaults;

  let item: unknown;
  try {
    item = JSON.parse(text);
  } catch {
    console.error(`[stores] "${key}" holds no valid JSON; starting from the defaults.`);
    return defaults;
  }
  if (!isPlainObject(item)) return defaults;
  if (typeof item.version === 'number' && item.version !== STORE_VERSION) {
    console.error(
      `[stores] "${key}" was written with version ${item.version}, this page reads version ${STORE_VERSION}; starting from the defaults.`,
    );
    return defaults;
  }
  const stored = item.state;
  if (!isPlainObject(stored)) return defaults;

  const result = { ...defaults } as Record<string, unknown>;
  for (const field of Object.keys(defaults)) {
    if (Object.prototype.hasOwnProperty.call(stored, field)) result[field] = stored[field];
  }
  return result as T;
}

/** Writes the whole state under the key, replacing the previous item. */
export function writeState(key: string, state: object): void {
  const store = storage();
  const text = JSON.stringify({ state, version: STORE_VERSION });
  if (!store) {
    console.warn(`[stores] no local storage; "${key}" is kept in memory only.`);
    return;
  }
  try {
    store.setItem(key, text);
  } catch (e) {
    console.warn(`[stores] could not write "${key}"; the change is kept in memory only.`, e);
  }
}

export interface PersistedStore<T extends object> {
  /** The live state; reading a field inside a component or $derived subscribes to it. */
  readonly state: T;
  /** Serialises the current state under the store's key. */
  save(): void;
}

export function persisted<T extends object>(key: string, defaults: () => T): PersistedStore<T> {
  const state = $state(loadState(key, defaults()));
  return {
    state,
    save() {
      writeState(key, $state.snapshot(state) as object);
    },
  };
}
