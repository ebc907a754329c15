// The page's only way to reach the core. Two transports share one surface:
// inside the desktop window the WebKit script message handler, in a browser
// the loopback HTTP server of `narrafon-cli serve`.

import {
  folderVerdict,
  isAbsolutePath,
  openVerdict,
  RELATIVE_REFUSAL,
  saveVerdict,
  type PathInfo,
  type Verdict,
} from './pathChecks';

export interface FileFilter {
  name: string;
  extensions: string[];
}

type Envelope<T> = { ok: true; value: T } | { ok: false; error: string };

interface NativeHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { narrafon?: NativeHandler } };
    __narrafonEvent?: (name: string, payload: unknown) => void;
  }
}

function nativeHandler(): NativeHandler | undefined {
  return typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.narrafon;
}

// Whether the page runs inside the desktop window (decided once, at start).
const isDesktop: boolean = nativeHandler() !== undefined;

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

function unwrap<T>(reply: unknown): T {
  const envelope = reply as Envelope<T> | null;
  if (!envelope || typeof envelope !== 'object' || typeof envelope.ok !== 'boolean') {
    throw 'Unexpected reply from the core.';
  }
  if (envelope.ok) return envelope.value;
  throw typeof envelope.error === 'string' ? envelope.error : String(envelope.error);
}

async function postNative<T>(message: unknown): Promise<T> {
  const handler = nativeHandler();
  if (!handler) throw 'The desktop bridge is not available.';
  let reply: unknown;
  try {
    reply = await handler.postMessage(message);
  } catch (e) {
    throw errorText(e);
  }
  return unwrap<T>(reply);
}

async function postHttp<T>(cmd: string, args: object): Promise<T> {
  let response: Response;
  try {
    response = await fetch('/api/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'same-origin',
      body: JSON.stringify({ cmd, args }),
    });
  } catch (e) {
    throw `Could not reach the Narrafon server: ${errorText(e)}`;
  }
  let reply: unknown;
  try {
    reply = await response.json();
  } catch {
    throw `The Narrafon server answered ${response.status} ${response.statusText}`.trim() + '.';
  }
  return unwrap<T>(reply);
}

/**
 * Runs one core command. Resolves with its result; rejects with the
 * command's error string exactly as the core wrote it.
 */
export function invoke<T>(cmd: string, args?: object): Promise<T> {
  const payload = args ?? {};
  return isDesktop ? postNative<T>({ cmd, args: payload }) : postHttp<T>(cmd, payload);
}

// ---- events ----

const listeners = new Map<string, Set<(payload: unknown) => void>>();
let eventSource: EventSource | null = null;

function dispatch(name: string, payload: unknown): void {
  const handlers = listeners.get(name);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`[bridge] handler of "${name}" failed`, e);
    }
  }
}

if (typeof window !== 'undefined') {
  // The desktop shell calls this global to deliver each event.
  window.__narrafonEvent = dispatch;
}

function ensureEventStream(): void {
  if (isDesktop || eventSource || typeof EventSource === 'undefined') return;
  eventSource = new EventSource('/api/events', { withCredentials: true });
  eventSource.onmessage = (message: MessageEvent<string>) => {
    try {
      const data = JSON.parse(message.data) as { event?: unknown; payload?: unknown };
      if (typeof data.event === 'string') dispatch(data.event, data.payload);
    } catch (e) {
      console.error('[bridge] unreadable event', e);
    }
  };
}

/** Subscribes to a core event; returns the unsubscribe action. */
export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  let handlers = listeners.get(event);
  if (!handlers) {
    handlers = new Set();
    listeners.set(event, handlers);
  }
  const h = handler as (payload: unknown) => void;
  handlers.add(h);
  ensureEventStream();
  return () => {
    listeners.get(event)?.delete(h);
  };
}

// ---- local files ----

/** A URL the page can load for a local file below the core's working folders. */
export function fileUrl(path: string): string {
  if (isDesktop) {
    return 'narrafon-file://local' + path.split('/').map(encodeURIComponent).join('/');
  }
  return '/api/file?path=' + encodeURIComponent(path);
}

/**
 * Whether a finished file is best handed to the browser's own download (the
 * page served to a browser); the desktop window saves through its dialog.
 */
export const offersDownload: boolean = !isDesktop;

/** Starts the browser's own download of a local file under `name`. */
export function downloadFile(path: string, name: string): void {
  const link = document.createElement('a');
  link.href = fileUrl(path);
  link.download = name;
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
}

// ---- dialogs ----

/** Whether the shell can show a file in the system's file manager. */
export const canReveal: boolean = isDesktop;

/** Opens the folder holding `path` in the file manager (desktop only). */
export async function revealPath(path: string): Promise<void> {
  if (isDesktop) await postNative<null>({ dialog: 'reveal', path });
}

// Typed paths start from the user's home folder rather than the server's
// working folder, which a bare name would silently land in.
async function absoluteDefault(path: string): Promise<string> {
  if (isAbsolutePath(path)) return path;
  let home = '';
  try {
    home = await postHttp<string>('home_folder', {});
  } catch {
    return path;
  }
  return path === '' ? home : home.replace(/\/+$/, '') + '/' + path;
}

function checkWith(rule: (info: PathInfo) => Verdict): (path: string) => Promise<Verdict> {
  return async (path) => {
    if (!isAbsolutePath(path)) return { kind: 'refuse', message: RELATIVE_REFUSAL };
    try {
      return rule(await postHttp<PathInfo>('inspect_path', { path }));
    } catch (e) {
      return { kind: 'refuse', message: errorText(e) };
    }
  };
}

/** Asks for one folder; null when the user cancels. */
export async function pickFolder(startPath: string | null = null): Promise<string | null> {
  if (isDesktop) {
    const folder = await postNative<string | null>({ dialog: 'pickFolder' });
    if (folder === null) return null;
    // The system's folder dialog happily returns a folder the user may not
    // write into; saying so now beats a failed save after a long run.
    const verdict = folderVerdict(await postNative<PathInfo>({ cmd: 'inspect_path', args: { path: folder } }));
    if (verdict.kind === 'refuse') throw verdict.message;
    return folder;
  }
  return promptForPath({
    title: 'Choose a folder',
    label: 'Folder path',
    defaultPath: await absoluteDefault(startPath ?? ''),
    check: checkWith(folderVerdict),
  });
}

/**
 * The path with the filter's extension when its file name has none: a name
 * typed as "talk" is saved as "talk.mp3", not as a file no player opens.
 */
export function withExtension(path: string, filters: readonly FileFilter[]): string {
  const ext = filters[0]?.extensions[0];
  const name = path.slice(path.lastIndexOf('/') + 1);
  return ext && name !== '' && !/\.[^.]+$/.test(name) ? `${path.replace(/\.$/, '')}.${ext}` : path;
}

/** Asks where to save a file; null when the user cancels. */
export async function saveDialog(defaultPath: string, filters: FileFilter[]): Promise<string | null> {
  if (isDesktop) {
    const chosen = await postNative<string | null>({ dialog: 'save', defaultPath, filters });
    return chosen ? withExtension(chosen, filters) : chosen;
  }
  const kinds = filters
    .map((f) => `${f.name} (${f.extensions.map((x) => '*.' + x).join(', ')})`)
    .join('; ');
  const verdict = checkWith(saveVerdict);
  const chosen = await promptForPath({
    title: 'Save as',
    label: 'File path',
    defaultPath: await absoluteDefault(defaultPath),
    hint: kinds,
    check: (path) => verdict(withExtension(path, filters)),
  });
  return chosen === null ? null : withExtension(chosen, filters);
}

/**
 * Asks for a file to read; null when the user cancels. The desktop window
 * shows the system's open dialog; a browser cannot hand back a path on this
 * machine, so there the in-page prompt asks, checking the path with the
 * core first.
 */
export async function pickFile(
  title: string,
  startPath: string | null = null,
  hint?: string,
  filters: FileFilter[] = [],
): Promise<string | null> {
  if (isDesktop) {
    const defaultPath = startPath !== null && isAbsolutePath(startPath) ? startPath : null;
    const file = await postNative<string | null>({ dialog: 'open', title, defaultPath, filters });
    if (file === null) return null;
    // The dialog may hand back a file that is gone or unreadable by now.
    const verdict = openVerdict(await postNative<PathInfo>({ cmd: 'inspect_path', args: { path: file } }));
    if (verdict.kind === 'refuse') throw verdict.message;
    return file;
  }
  let defaultPath = startPath ?? '';
  if (!isAbsolutePath(defaultPath)) {
    try {
      const home = await invoke<string>('home_folder');
      defaultPath = defaultPath === '' ? home : home.replace(/\/+$/, '') + '/' + defaultPath;
    } catch {
      // the user types the whole path
    }
  }
  return promptForPath({
    title,
    label: 'File path',
    defaultPath,
    hint,
    check: async (path) => {
      if (!isAbsolutePath(path)) return { kind: 'refuse', message: RELATIVE_REFUSAL };
      try {
        return openVerdict(await invoke<PathInfo>('inspect_path', { path }));
      } catch (e) {
        return { kind: 'refuse', message: errorText(e) };
      }
    },
  });
}

interface PromptOptions {
  title: string;
  label: string;
  defaultPath: string;
  hint?: string;
  /** Judges a typed path before it is taken. */
  check?: (path: string) => Promise<Verdict>;
}

// A browser cannot open the machine's file dialog for a server-side path, so
// the user types the path into a small in-page prompt instead.
function promptForPath(options: PromptOptions): Promise<string | null> {
  return new Promise((resolve) => {
    const backdrop = document.createElement('div');
    backdrop.className = 'nf-prompt-backdrop';
    const dialog = document.createElement('div');
    dialog.className = 'nf-prompt';
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    dialog.setAttribute('aria-label', options.title);

    const heading = document.createElement('h2');
    heading.textContent = options.title;
    const label = document.createElement('label');
    label.textContent = options.label;
    const input = document.createElement('input');
    input.type = 'text';
    input.value = options.defaultPath;
    input.spellcheck = false;
    input.autocomplete = 'off';
    label.appendChild(input);
    dialog.append(heading, label);
    if (options.hint) {
      const hint = document.createElement('p');
      hint.className = 'nf-prompt-hint';
      hint.textContent = options.hint;
      dialog.appendChild(hint);
    }
    const message = document.createElement('p');
    message.className = 'nf-prompt-message';
    message.setAttribute('role', 'alert');
    message.hidden = true;
    dialog.appendChild(message);
    const buttons = document.createElement('div');
    buttons.className = 'nf-prompt-buttons';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'btn';
    cancel.textContent = 'Cancel';
    const ok = document.createElement('button');
    ok.type = 'button';
    ok.className = 'btn btn-primary';
    ok.textContent = 'OK';
    buttons.append(cancel, ok);
    dialog.appendChild(buttons);
    backdrop.appendChild(dialog);

    const finish = (value: string | null) => {
      backdrop.remove();
      resolve(value);
    };
    // The path the user was asked about; OK again on it means yes.
    let askedAbout: string | null = null;
    let checking = false;
    const say = (text: string | null, question = false) => {
      message.hidden = text === null;
      message.textContent = text ?? '';
      message.classList.toggle('question', question);
    };
    const accept = async () => {
      const value = input.value.trim();
      if (value === '') return finish(null);
      if (!options.check || askedAbout === value) return finish(value);
      if (checking) return;
      checking = true;
      ok.disabled = true;
      const verdict = await options.check(value);
      checking = false;
      ok.disabled = false;
      if (!backdrop.isConnected) return;
      if (verdict.kind === 'ok') return finish(value);
      if (verdict.kind === 'refuse') {
        say(verdict.message);
        input.focus();
        return;
      }
      askedAbout = value;
      say(verdict.message, true);
      ok.textContent = verdict.confirm;
      ok.focus();
    };
    input.addEventListener('input', () => {
      askedAbout = null;
      ok.textContent = 'OK';
      say(null);
    });
    ok.addEventListener('click', () => void accept());
    cancel.addEventListener('click', () => finish(null));
    dialog.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') finish(null);
    });
    backdrop.addEventListener('mousedown', (e) => {
      if (e.target === backdrop) finish(null);
    });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') void accept();
    });

    document.body.appendChild(backdrop);
    input.focus();
    input.select();
  });
}
