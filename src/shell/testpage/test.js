// The bridge in miniature: the same transports the studio page uses, with
// a button for each operation, so a host can be checked without the page.
const native = window.webkit?.messageHandlers?.narrafon;
const listeners = new Map();

window.__narrafonEvent = (name, payload) => {
  for (const handler of listeners.get(name) ?? []) handler(payload);
};

async function invoke(cmd, args = {}) {
  if (native) {
    const reply = await native.postMessage({ cmd, args });
    if (reply.ok) return reply.value;
    throw reply.error;
  }
  const res = await fetch('/api/invoke', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ cmd, args }),
  });
  if (!res.ok) throw `HTTP ${res.status}`;
  const reply = await res.json();
  if (reply.ok) return reply.value;
  throw reply.error;
}

let source = null;
function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(handler);
  if (!native && !source) {
    source = new EventSource('/api/events');
    source.onmessage = (e) => {
      const { event: name, payload } = JSON.parse(e.data);
      window.__narrafonEvent(name, payload);
    };
  }
  return () => listeners.get(event)?.delete(handler);
}

function fileUrl(path) {
  const encoded = path.split('/').map(encodeURIComponent).join('/');
  return native ? `narrafon-file://local${encoded}` : `/api/file?path=${encodeURIComponent(path)}`;
}

async function dialog(message) {
  if (native) {
    const reply = await native.postMessage(message);
    if (reply.ok) return reply.value;
    throw reply.error;
  }
  const typed = window.prompt(message.dialog === 'save' ? 'Save as' : 'Folder', message.defaultPath ?? '');
  return typed || null;
}

const $ = (id) => document.getElementById(id);
const show = (id, value) => { $(id).textContent = typeof value === 'string' ? value : JSON.stringify(value, null, 1); };

$('transport').textContent = native ? 'desktop' : 'http';

$('invoke').addEventListener('click', async () => {
  show('result', '…');
  try {
    const args = $('args').value.trim() ? JSON.parse($('args').value) : {};
    show('result', { ok: true, value: await invoke($('cmd').value, args) });
  } catch (error) {
    show('result', { ok: false, error: String(error) });
  }
});

let stops = [];
$('listen').addEventListener('click', () => {
  if (stops.length) return;
  const log = (name) => (payload) => { $('events').textContent += `${name} ${JSON.stringify(payload)}\n`; };
  stops = ['generation-progress', 'podcast-progress'].map((n) => listen(n, log(n)));
  $('events').textContent += 'listening\n';
});
$('unlisten').addEventListener('click', () => { stops.forEach((s) => s()); stops = []; });

$('play').addEventListener('click', () => {
  const base = fileUrl($('path').value);
  const url = `${base}${base.includes('?') ? '&' : '?'}t=${Date.now()}`;
  show('file-url', url);
  $('audio').src = url;
  $('audio').play().catch((e) => show('file-url', `${url} — ${e}`));
});

$('pick-folder').addEventListener('click', async () => {
  try { show('dialog-result', { value: await dialog({ dialog: 'pickFolder' }) }); }
  catch (error) { show('dialog-result', { error: String(error) }); }
});
$('save-dialog').addEventListener('click', async () => {
  try {
    show('dialog-result', { value: await dialog({ dialog: 'save', defaultPath: 'voiceover.mp3', filters: [{ name: 'MP3 audio', extensions: ['mp3'] }] }) });
  } catch (error) { show('dialog-result', { error: String(error) }); }
});
