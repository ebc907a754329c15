// The HTTP bridge as a browser sees it: cookie from the address, calls,
// events, local files and the refusal of other origins.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { openApp } from './harness.mjs';

let app;
before(async () => { app = await openApp(); });
after(async () => { assert.equal(await app?.close(), 0, 'serve ends cleanly on SIGTERM'); });

test('the page loads under its content policy without errors', async () => {
  assert.equal(await app.page.title(), 'Narrafon TTS 3.0');
  const cookies = await app.context.cookies();
  const token = cookies.find((c) => c.name === 'narrafon_token');
  assert.ok(token, 'token cookie set');
  assert.equal(token.httpOnly, true);
  assert.equal(token.sameSite, 'Strict');
  const policy = (await app.page.request.get(app.server.origin + '/')).headers()['content-security-policy'];
  assert.match(policy, /script-src 'self';/);
  assert.deepEqual(app.problems, []);
});

test('calls answer envelopes and reject other origins', async () => {
  const reply = await app.page.evaluate(async () => {
    const res = await fetch('/api/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd: 'no_such_command', args: {} }),
    });
    return { status: res.status, body: await res.json() };
  });
  assert.deepEqual(reply, { status: 200, body: { ok: false, error: 'Command no_such_command not found' } });

  const forged = await app.page.request.post(app.server.origin + '/api/invoke', {
    headers: { 'Content-Type': 'application/json', Origin: 'http://evil.example' },
    data: { cmd: 'cancel_generation' },
  });
  assert.equal(forged.status(), 403);
});

test('events arrive through EventSource', async () => {
  const received = app.page.evaluate(() => new Promise((resolve, reject) => {
    const source = new EventSource('/api/events');
    const timer = setTimeout(() => reject(new Error('no event in 20 s')), 20000);
    source.onmessage = (e) => {
      clearTimeout(timer);
      source.close();
      resolve(JSON.parse(e.data));
    };
    source.onopen = () => fetch('/api/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        cmd: 'generate_audio',
        args: { chunks: ['Hello there.'], voice: 'en-US-AriaNeural', rate: '+0%', pitch: '+0Hz', volume: '+0%' },
      }),
    });
  }));
  const event = await received;
  assert.equal(event.event, 'generation-progress');
  assert.equal(event.payload.total, 1);
});

test('local files play from the cache root with ranges', async () => {
  const file = path.join(app.server.cacheRoot, 'jobs', '1', 'output.mp3');
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, Buffer.from('0123456789'));
  const result = await app.page.evaluate(async (p) => {
    const url = `/api/file?path=${encodeURIComponent(p)}&t=${Date.now()}`;
    const part = await fetch(url, { headers: { Range: 'bytes=2-4' } });
    const outside = await fetch(`/api/file?path=${encodeURIComponent('/etc/passwd')}`);
    return { status: part.status, range: part.headers.get('content-range'), body: await part.text(), outside: outside.status };
  }, file);
  assert.deepEqual(result, { status: 206, range: 'bytes 2-4/10', body: '234', outside: 403 });
});
