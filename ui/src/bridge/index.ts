// The page's only way to reach the core. Two transports share one surface:
// inside the desktop window the WebKit script message handler, in a browser
// the loopback HTTP server of `narrafon-cli serve`.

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

// ---- dialogs ----

/** Asks for one folder; null when the user cancels. */
export function pickFolder(): Promise<string | null> {
  if (isDesktop) return postNative<string | null>({ dialog: 'pickFolder' });
  return promptForPath({ title: 'Choose a folder', label: 'Folder path', defaultPath: '' });
}

/** Asks where to save a file; null when the user cancels. */
export function saveDialog(defaultPath: string, filters: FileFilter[]): Promise<string | null> {
  if (isDesktop) return postNative<string | null>({ dialog: 'save', defaultPath, filters });
  const kinds = filters
    .map((f) => `${f.name} (${f.extensions.map((x) => '*.' + x).join(', ')})`)
    .join('; ');
  return promptForPath({ title: 'Save as', label: 'File path', defaultPath, hint: kinds });
}

interface PromptOptions {
  title: string;
  label: string;
  defaultPath: string;
  hint?: string;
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
    const accept = () => {
      const value = input.value.trim();
      finish(value === '' ? null : value);
    };
    ok.addEventListener('click', accept);
    cancel.addEventListener('click', () => finish(null));
    backdrop.addEventListener('mousedown', (e) => {
      if (e.target === backdrop) finish(null);
    });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') accept();
      else if (e.key === 'Escape') finish(null);
    });

    document.body.appendChild(backdrop);
    input.focus();
    input.select();
  });
}
