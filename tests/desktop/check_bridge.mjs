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
