// Wall time of one long `narrafon-cli voiceover`, how much of it is spent
// outside the engine, and the real-time factor of the whole command.
//
//   node bench/cli_voiceover.mjs [BUILD_DIR] [CHARACTERS] [fake|real]
//
// The program runs from a scratch folder holding a copy of narrafon-cli and,
// as its tts_engine, the timer of bench/engine_timer.c in front of the fake
// engine of the tests (fake: what the command line and the core cost) or the
// offline engine (real). Outside-engine time = wall time - summed engine runs.
// bench/studio_page.mjs measures the Studio page on the same script
// (ENGINE_TIMER_REAL=build/tests/fake_engine for the fake engine).
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { benchScript } from './script_text.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? path.join(here, '..', 'build'));
const characters = Number(process.argv[3] ?? 20000);
const engine = process.argv[4] ?? 'fake';
const real = engine === 'real' ? path.join(build, 'tts_engine') : path.join(build, 'tests', 'fake_engine');

const scratch = mkdtempSync(path.join(tmpdir(), 'narrafon-cli-bench-'));
try {
  const log = path.join(scratch, 'engine.log');
  copyFileSync(path.join(build, 'narrafon-cli'), path.join(scratch, 'narrafon-cli'));
  execFileSync('chmod', ['+x', path.join(scratch, 'narrafon-cli')]);
  execFileSync('cc', ['-O2', '-o', path.join(scratch, 'tts_engine'), path.join(here, 'engine_timer.c')]);
  const work = path.join(scratch, 'work');
  mkdirSync(work);
  const script = benchScript(characters);
  writeFileSync(path.join(work, 'script.txt'), script);
  const env = {
    ...process.env,
    ENGINE_TIMER_REAL: real,
    ENGINE_TIMER_LOG: log,
    XDG_CACHE_HOME: path.join(scratch, 'cache'),
    XDG_DATA_HOME: path.join(scratch, 'data'),
  };
  delete env.FAKE_ENGINE_SCENARIO;

  // bash's `times` reports the CPU of everything the command waited for,
  // the engine runs included.
  const startedNs = BigInt(Date.now()) * 1000000n;
  const started = process.hrtime.bigint();
  const run = spawnSync('bash', ['-c', '"$0" voiceover script.txt -o out.mp3 --force; code=$?; times >&2; exit $code',
    path.join(scratch, 'narrafon-cli')], { cwd: work, env, encoding: 'utf8' });
  const wallMs = Number(process.hrtime.bigint() - started) / 1e6;
  if (run.status !== 0) throw new Error(`voiceover failed (${run.status}):\n${run.stderr}`);

  const runs = readFileSync(log, 'utf8').trim().split('\n').map((l) => l.split(' ').map(Number));
  const engineMs = runs.reduce((sum, [s, e]) => sum + (e - s) / 1e6, 0);
  const engineCpuS = runs.reduce((sum, r) => sum + r[3] / 1e9, 0);
  const summary = run.stderr.split('\n').find((l) => l.startsWith('Wrote ')) ?? '';
  const times = run.stderr.trim().split('\n').slice(-1)[0].match(/([\d.]+)s/g).map((t) => parseFloat(t));
  const childrenCpuS = times[0] + times[1];
  const m = summary.match(/\((?:(\d+):)?(\d+):([\d.]+),/);
  const audioS = m ? Number(m[1] ?? 0) * 3600 + Number(m[2]) * 60 + Number(m[3]) : NaN;
  const outside = wallMs - engineMs;

  console.log(`script: ${script.length} characters; engine: ${engine} (${real})`);
  console.log(summary.trim());
  console.log(`engine runs: ${runs.length} (failed: ${runs.filter((r) => r[2] !== 0).length})`);
  console.log(`wall, start to exit: ${(wallMs / 1000).toFixed(2)} s`);
  console.log(`inside the engine (sum of runs): ${(engineMs / 1000).toFixed(2)} s`);
  console.log(`outside the engine: ${(outside / 1000).toFixed(2)} s = ${((outside / wallMs) * 100).toFixed(2)} %`);
  console.log(`CPU: engine ${engineCpuS.toFixed(2)} s, narrafon-cli ${(childrenCpuS - engineCpuS).toFixed(2)} s`);
  const firstStart = Math.min(...runs.map(([s]) => s));
  const lastEnd = Math.max(...runs.map(([, e]) => e));
  console.log(`  before the first engine run: ${((firstStart - Number(startedNs)) / 1e6).toFixed(0)} ms; after the last: ${(wallMs - (lastEnd - Number(startedNs)) / 1e6).toFixed(0)} ms`);
  console.log(`  between engine runs: ${((lastEnd - firstStart) / 1e6 - engineMs).toFixed(0)} ms over ${runs.length - 1} gaps`);
  if (engine === 'real') console.log(`real-time factor (wall / audio): ${(wallMs / 1000 / audioS).toFixed(4)} (${audioS.toFixed(1)} s of audio)`);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
