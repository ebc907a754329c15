// Checks what desktop_probe saw inside the real window's page.
import assert from 'node:assert/strict';

const seen = JSON.parse(process.argv[2]);
assert.ok(seen.result, `probe failed: ${process.argv[2]}`);
const r = seen.result;
assert.equal(r.title, 'Narrafon TTS 3.0');
assert.ok(r.sheets.length > 0 && r.sheets.every((n) => typeof n === 'number' && n > 0),
  `style sheets did not apply: ${JSON.stringify(r.sheets)}`);
assert.deepEqual(r.chunk, { ok: true, value: ['One. Two.'] });
assert.deepEqual(r.unknown, { ok: false, error: 'Command Chunk_text not found' });
assert.deepEqual(r.invalid, {
  ok: false,
  error: 'invalid args `script` for command `chunk_text`: command chunk_text missing required key script',
});
// A task command's failure comes back from the worker pool the same way.
assert.deepEqual(r.task, {
  ok: false,
  error: 'invalid args `shortName` for command `preview_voice`: command preview_voice missing required key shortName',
});
assert.equal(r.bad.ok, false);
assert.match(r.bad.error, /^invalid bridge message/);
assert.deepEqual(r.event, { name: 'probe-event', payload: { completed: 1, total: 2 } });
console.log('ok: bridge answers and event delivery');

if (r.media) {
  const m = r.media;
  assert.equal(m.whole.status, 200);
  assert.equal(m.whole.type, 'audio/mpeg');
  assert.ok(m.whole.length > 1000, `whole file: ${m.whole.length} bytes`);
  assert.deepEqual(m.part, { status: 206, range: `bytes 10-109/${m.whole.length}`, length: 100 });
  assert.deepEqual(m.tail, { status: 206, length: 100 });
  assert.deepEqual(m.past, { status: 416, range: `bytes */${m.whole.length}` });
  assert.deepEqual(m.outside, { status: 403 });
  assert.deepEqual(m.missing, { status: 404 });
  assert.ok(Math.abs(m.blob.duration - 3) < 0.2, `played from a Blob URL: ${JSON.stringify(m.blob)}`);
  assert.ok(Math.abs(m.seek.currentTime - 1.5) < 0.1, `seek: ${JSON.stringify(m.seek)}`);
  console.log(`ok: local files; media element on the scheme URL directly: ${JSON.stringify(m.direct)}`);
}

if (process.argv[3]) {
  // Accepted as opened: the default folder and name come back as one path.
  assert.deepEqual(r.saved, { ok: true, value: process.argv[3] });
  assert.deepEqual(r.folder, { ok: true, value: null }, 'a cancelled picker answers null');
  assert.deepEqual(r.opened, { ok: true, value: null }, 'the open dialog opens, and a cancel answers null');
  console.log('ok: save dialog, folder picker and open dialog');
}
