import { describe, expect, it, vi } from 'vitest';
import {
  BUSY_REFUSAL,
  SAVED_NOTICE_MS,
  createStudioRun,
  freshUrl,
  subtitlePath,
  type GenerationResult,
  type RunBridge,
  type RunInputs,
} from './run';

type Handler = (args: any) => unknown;

/** A bridge whose commands answer from a table; every call is recorded. */
function stubBridge(handlers: Record<string, Handler>, dialog: (p: string) => string | null = () => null) {
  const calls: { cmd: string; args: any }[] = [];
  const dialogs: { defaultPath: string; filters: unknown }[] = [];
  const bridge: RunBridge = {
    async invoke<T>(cmd: string, args?: object): Promise<T> {
      calls.push({ cmd, args });
      const h = handlers[cmd];
      if (!h) return null as T;
      return (await h(args)) as T;
    },
    fileUrl: (p) => `/api/file?path=${encodeURIComponent(p)}`,
    async saveDialog(defaultPath, filters) {
      dialogs.push({ defaultPath, filters });
      return dialog(defaultPath);
    },
  };
  const cmds = () => calls.map((c) => c.cmd);
  const args = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { bridge, calls, dialogs, cmds, args };
}

const JOB = '/cache/jobs/1700000000000';

function result(over: Partial<GenerationResult> = {}): GenerationResult {
  return {
    jobDir: JOB,
    outputPath: `${JOB}/output.mp3`,
    chunkPaths: [`${JOB}/chunk_0000.mp3`, `${JOB}/chunk_0001.mp3`],
    subPaths: [`${JOB}/chunk_0000.json`, `${JOB}/chunk_0001.json`],
    completed: 2,
    total: 2,
    cancelled: false,
    failed: false,
    error: null,
    ...over,
  };
}

function inputs(over: Partial<RunInputs> = {}): RunInputs {
  return {
    voice: { shortName: 'en-US-AriaNeural' },
    settings: { rate: '+25%', pitch: '-7Hz', volume: '+0%' },
    script: 'First. Second.',
    keepTempFiles: false,
    defaultOutputFolder: null,
    ...over,
  };
}

const happy = (over: Record<string, Handler> = {}) => ({
  chunk_text: () => ['First.', 'Second.'],
  generate_audio: () => result(),
  concat_audio: (a: any) => a.outputPath,
  export_audio: () => ({ folder: '/out/Narrafon-1700000000000', outputPath: '/out/Narrafon-1700000000000/voiceover.mp3' }),
  ...over,
});

describe('a successful run', () => {
  it('chunks, generates, joins, writes subtitles, cleans up and ends done', async () => {
    const s = stubBridge(happy());
    const run = createStudioRun(s.bridge, undefined, () => 42);
    await run.generate(inputs());

    expect(s.cmds()).toEqual(['chunk_text', 'generate_audio', 'concat_audio', 'export_subtitles', 'export_subtitles', 'cleanup_chunks']);
    expect(s.args('chunk_text')[0]).toEqual({ script: 'First. Second.' });
    expect(s.args('generate_audio')[0]).toEqual({
      chunks: ['First.', 'Second.'],
      voice: 'en-US-AriaNeural',
      rate: '+25%',
      pitch: '-7Hz',
      volume: '+0%',
      jobDir: null,
    });
    expect(s.args('concat_audio')[0]).toEqual({ chunkPaths: result().chunkPaths, outputPath: `${JOB}/output.mp3`, cleanup: false });
    expect(s.args('export_subtitles')).toEqual([
      { subPaths: result().subPaths, chunkPaths: result().chunkPaths, format: 'srt', outputPath: `${JOB}/output.srt` },
      { subPaths: result().subPaths, chunkPaths: result().chunkPaths, format: 'vtt', outputPath: `${JOB}/output.vtt` },
    ]);
    expect(s.args('cleanup_chunks')[0]).toEqual({ chunkPaths: result().chunkPaths, subPaths: result().subPaths });

    const st = run.state;
    expect(st.status).toBe('done');
    expect(st.outputPath).toBe(`${JOB}/output.mp3`);
    expect(st.outputUrl).toBe(`/api/file?path=${encodeURIComponent(`${JOB}/output.mp3`)}&t=42`);
    expect(st.subtitlesAvailable).toBe(true);
    expect(st.resume).toBeNull();
    expect(st.savedFolder).toBeNull();
    expect(st.progress).toEqual({ completed: 2, total: 2 });
  });

  it('saves into the default output folder with the subtitle copies', async () => {
    const s = stubBridge(happy());
    const run = createStudioRun(s.bridge);
    await run.generate(inputs({ defaultOutputFolder: '/out' }));

    expect(s.args('export_audio')[0]).toEqual({
      destDir: '/out',
      outputPath: `${JOB}/output.mp3`,
      chunkPaths: result().chunkPaths,
      saveChunks: true,
    });
    expect(s.args('copy_file')).toEqual([
      { src: `${JOB}/output.srt`, dest: '/out/Narrafon-1700000000000/voiceover.srt' },
      { src: `${JOB}/output.vtt`, dest: '/out/Narrafon-1700000000000/voiceover.vtt' },
    ]);
    expect(run.state.savedFolder).toBe('/out/Narrafon-1700000000000');
    expect(run.state.status).toBe('done');
  });

  it('keeps the chunk files when asked and offers no subtitles without timings', async () => {
    const s = stubBridge(happy({ generate_audio: () => result({ subPaths: [] }) }));
    const run = createStudioRun(s.bridge);
    await run.generate(inputs({ keepTempFiles: true, defaultOutputFolder: '/out' }));
    expect(s.cmds()).toEqual(['chunk_text', 'generate_audio', 'concat_audio', 'export_audio']);
    expect(run.state.subtitlesAvailable).toBe(false);
    expect(run.state.status).toBe('done');
  });

  it('notes a voice-over spoken by the offline voices, and forgets it on the next run', async () => {
    for (const [voiceSource, offline] of [['offline', true], ['online', false], [null, false], [undefined, false]] as const) {
      const s = stubBridge(happy({ generate_audio: () => result({ voiceSource }) }));
      const run = createStudioRun(s.bridge);
      await run.generate(inputs());
      expect(run.state.status).toBe('done');
      expect(run.state.spokenOffline).toBe(offline);
    }
    let source: 'offline' | 'online' = 'offline';
    const s = stubBridge(happy({ generate_audio: () => result({ voiceSource: source }) }));
    const run = createStudioRun(s.bridge);
    await run.generate(inputs());
    source = 'online';
    await run.generate(inputs());
    expect(run.state.spokenOffline).toBe(false);
  });

  it('does nothing without a voice or with a blank script', async () => {
    for (const over of [{ voice: null }, { script: ' \n\t ' }]) {
      const s = stubBridge(happy());
      const run = createStudioRun(s.bridge);
      await run.generate(inputs(over));
      expect(s.calls).toEqual([]);
      expect(run.state.status).toBe('idle');
    }
  });

  it('takes the inputs as they were when the run started', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const s = stubBridge(happy({ chunk_text: async () => (await gate, ['One.']) }));
    const run = createStudioRun(s.bridge);
    const live = inputs();
    const done = run.generate(live);
    live.settings.rate = '-50%';
    live.voice = { shortName: 'de-DE-KatjaNeural' };
    live.keepTempFiles = true;
    release();
    await done;
    expect(s.args('generate_audio')[0]).toMatchObject({ voice: 'en-US-AriaNeural', rate: '+25%' });
    expect(s.cmds()).toContain('cleanup_chunks');
  });
});

describe('failures and what they show', () => {
  const cases: { name: string; handlers: Record<string, Handler>; opts?: Partial<RunInputs>; status: string; error: string | null; saveError?: string; resume: boolean }[] = [
    { name: 'chunk_text fails', handlers: { chunk_text: () => Promise.reject('Script too odd.') }, status: 'error', error: 'Script too odd.', resume: false },
    { name: 'no chunks', handlers: { chunk_text: () => [] }, status: 'error', error: "There's no text to generate.", resume: false },
    { name: 'generate_audio fails', handlers: { generate_audio: () => Promise.reject('No voice selected.') }, status: 'error', error: 'No voice selected.', resume: false },
    {
      name: 'result failed with an error',
      handlers: { generate_audio: () => result({ failed: true, completed: 1, chunkPaths: [`${JOB}/chunk_0000.mp3`], error: 'Chunk 2 failed: No offline voice for Filipino (fil).' }) },
      status: 'error',
      error: 'Chunk 2 failed: No offline voice for Filipino (fil).',
      resume: true,
    },
    { name: 'result failed without an error', handlers: { generate_audio: () => result({ failed: true, completed: 0, error: null }) }, status: 'error', error: 'Generation failed.', resume: true },
    { name: 'concat_audio fails', handlers: { concat_audio: () => Promise.reject(new Error('failed to read chunk x: gone')) }, status: 'error', error: 'failed to read chunk x: gone', resume: true },
    { name: 'export_subtitles fails', handlers: { export_subtitles: () => Promise.reject('bad timings') }, status: 'done', error: null, resume: false },
    {
      name: 'export_audio fails',
      handlers: { export_audio: () => Promise.reject('failed to create output folder: Permission denied (os error 13)') },
      opts: { defaultOutputFolder: '/ro' },
      status: 'done',
      error: null,
      saveError: 'Auto-save failed: failed to create output folder: Permission denied (os error 13)',
      resume: false,
    },
    { name: 'copying subtitles fails', handlers: { copy_file: () => Promise.reject('nope') }, opts: { defaultOutputFolder: '/out' }, status: 'done', error: null, resume: false },
    { name: 'cleanup_chunks fails', handlers: { cleanup_chunks: () => Promise.reject('locked') }, status: 'done', error: null, resume: false },
  ];

  it.each(cases)('$name', async ({ handlers, opts, status, error, saveError, resume }) => {
    const s = stubBridge(happy(handlers));
    const run = createStudioRun(s.bridge);
    await run.generate(inputs(opts));
    expect(run.state.status).toBe(status);
    expect(run.state.error).toBe(error);
    expect(run.state.saveError).toBe(saveError ?? null);
    expect(run.state.resume !== null).toBe(resume);
  });

  it('drops subtitles when the second export fails, and copies none', async () => {
    let n = 0;
    const s = stubBridge(happy({ export_subtitles: () => (++n === 2 ? Promise.reject('x') : null) }));
    const run = createStudioRun(s.bridge);
    await run.generate(inputs({ defaultOutputFolder: '/out' }));
    expect(run.state.subtitlesAvailable).toBe(false);
    expect(s.cmds()).not.toContain('copy_file');
    expect(run.state.savedFolder).toBe('/out/Narrafon-1700000000000');
  });

  it('removes the chunks only once both subtitle exports have ended, even when one fails fast', async () => {
    let finishVtt: () => void = () => {};
    const events: string[] = [];
    const s = stubBridge(
      happy({
        export_subtitles: (a: { format: string }) =>
          a.format === 'srt'
            ? Promise.reject('bad timings')
            : new Promise<null>((resolve) => (finishVtt = () => { events.push('vtt done'); resolve(null); })),
        cleanup_chunks: () => { events.push('cleanup'); return null; },
      }),
    );
    const run = createStudioRun(s.bridge);
    const going = run.generate(inputs());
    await vi.waitFor(() => expect(s.cmds().filter((c) => c === 'export_subtitles')).toHaveLength(2));
    expect(s.cmds()).not.toContain('cleanup_chunks');
    finishVtt();
    await going;
    expect(events).toEqual(['vtt done', 'cleanup']);
    expect(run.state.subtitlesAvailable).toBe(false);
    expect(run.state.status).toBe('done');
  });

  it('skips the WebVTT copy when the SRT copy fails', async () => {
    const s = stubBridge(happy({ copy_file: () => Promise.reject('disk full') }));
    const run = createStudioRun(s.bridge);
    await run.generate(inputs({ defaultOutputFolder: '/out' }));
    expect(s.args('copy_file')).toHaveLength(1);
  });
});

describe('cancel and resume', () => {
  it('cancel only asks the core; the status follows the result', async () => {
    let finish!: (r: GenerationResult) => void;
    const s = stubBridge(happy({
      generate_audio: () => new Promise((r) => (finish = r)),
      cancel_generation: () => Promise.reject('ignored'),
    }));
    const run = createStudioRun(s.bridge);
    const done = run.generate(inputs());
    await new Promise((r) => setTimeout(r, 0));
    expect(run.state.status).toBe('generating');
    run.onProgress({ completed: 1, total: 2 });
    await run.cancel();
    expect(run.state.status).toBe('generating');
    finish(result({ cancelled: true, completed: 1, chunkPaths: [`${JOB}/chunk_0000.mp3`] }));
    await done;
    expect(run.state.status).toBe('cancelled');
    expect(run.state.progress).toEqual({ completed: 1, total: 2 });
    expect(run.state.resume).toEqual({
      chunks: ['First.', 'Second.'],
      jobDir: JOB,
      voice: 'en-US-AriaNeural',
      rate: '+25%',
      pitch: '-7Hz',
      volume: '+0%',
    });
  });

  it('cancel while chunking does not stop the run', async () => {
    const s = stubBridge(happy());
    const run = createStudioRun(s.bridge);
    const done = run.generate(inputs());
    expect(run.state.status).toBe('chunking');
    await run.cancel();
    await done;
    expect(run.state.status).toBe('done');
  });

  it('resume sends the recorded job, not what the screen shows now', async () => {
    let attempt = 0;
    const s = stubBridge(happy({
      generate_audio: () => (++attempt === 1 ? result({ failed: true, completed: 1, error: null }) : result()),
    }));
    const run = createStudioRun(s.bridge);
    await run.generate(inputs());
    expect(run.state.error).toBe('Generation failed.');

    await run.resume(inputs({ script: 'Something else entirely.', voice: { shortName: 'fr-FR-DeniseNeural' }, settings: { rate: '-50%', pitch: '+0Hz', volume: '+0%' } }));
    expect(s.cmds().filter((c) => c === 'chunk_text')).toHaveLength(1);
    expect(s.args('generate_audio')[1]).toEqual({
      chunks: ['First.', 'Second.'],
      voice: 'en-US-AriaNeural',
      rate: '+25%',
      pitch: '-7Hz',
      volume: '+0%',
      jobDir: JOB,
    });
    expect(run.state.status).toBe('done');
    expect(run.state.resume).toBeNull();
  });

  it('resume after a failed join generates again in the same folder and joins', async () => {
    let joins = 0;
    const s = stubBridge(happy({ concat_audio: (a: any) => (++joins === 1 ? Promise.reject('failed to write output: No space left on device (os error 28)') : a.outputPath) }));
    const run = createStudioRun(s.bridge);
    await run.generate(inputs());
    expect(run.state.status).toBe('error');
    await run.resume(inputs());
    expect(s.args('generate_audio')[1].jobDir).toBe(JOB);
    expect(run.state.status).toBe('done');
  });

  it('a fresh run that fails early keeps the earlier record', async () => {
    let chunkCalls = 0;
    const s = stubBridge(happy({
      chunk_text: () => (++chunkCalls === 1 ? ['First.', 'Second.'] : Promise.reject('boom')),
      generate_audio: () => result({ cancelled: true, completed: 0, chunkPaths: [] }),
    }));
    const run = createStudioRun(s.bridge);
    await run.generate(inputs());
    const record = run.state.resume;
    await run.generate(inputs({ script: 'Another script.' }));
    expect(run.state.error).toBe('boom');
    expect(run.state.resume).toEqual(record);
  });

  it('resume without a record is a fresh run', async () => {
    const s = stubBridge(happy());
    const run = createStudioRun(s.bridge);
    await run.resume(inputs());
    expect(s.cmds()[0]).toBe('chunk_text');
    expect(run.state.status).toBe('done');
  });

  it('resume shows 0 of the recorded chunk count at once', async () => {
    const s = stubBridge(happy({ generate_audio: () => result({ cancelled: true, completed: 1 }) }));
    const run = createStudioRun(s.bridge);
    await run.generate(inputs());
    let seen: unknown;
    s.bridge.invoke = (async (cmd: string) => {
      if (cmd === 'generate_audio') seen = { ...run.state.progress, status: run.state.status };
      return result({ cancelled: true, completed: 1 });
    }) as RunBridge['invoke'];
    await run.resume(inputs());
    expect(seen).toEqual({ completed: 0, total: 2, status: 'generating' });
  });
});

describe('saving the result', () => {
  async function finished(folder: string | null, dialog: (p: string) => string | null, handlers: Record<string, Handler> = {}) {
    const s = stubBridge(happy(handlers), dialog);
    const run = createStudioRun(s.bridge);
    await run.generate(inputs({ defaultOutputFolder: folder }));
    s.calls.length = 0;
    return { s, run };
  }

  it('"Save as…" copies the joined file to the chosen path', async () => {
    const { s, run } = await finished('/out', () => '/home/u/talk.mp3');
    await run.saveAs('/out');
    expect(s.dialogs.at(-1)).toEqual({ defaultPath: '/out/voiceover.mp3', filters: [{ name: 'MP3 Audio', extensions: ['mp3'] }] });
    expect(s.calls).toEqual([{ cmd: 'copy_file', args: { src: `${JOB}/output.mp3`, dest: '/home/u/talk.mp3' } }]);
  });

  it('a cancelled dialog copies nothing', async () => {
    const { s, run } = await finished(null, () => null);
    await run.saveAs(null);
    expect(s.dialogs.at(-1)!.defaultPath).toBe('voiceover.mp3');
    expect(s.calls).toEqual([]);
    expect(run.state.error).toBeNull();
  });

  it.each([
    ['srt', '/out/voiceover.srt', { name: 'SubRip Subtitles', extensions: ['srt'] }, `${JOB}/output.srt`],
    ['vtt', '/out/voiceover.vtt', { name: 'WebVTT Subtitles', extensions: ['vtt'] }, `${JOB}/output.vtt`],
  ] as const)('subtitle save %s', async (kind, defaultPath, filter, src) => {
    const { s, run } = await finished(null, (p) => `/picked/${p.split('/').pop()}`);
    await run.saveSubtitles(kind, '/out');
    expect(s.dialogs.at(-1)).toEqual({ defaultPath, filters: [filter] });
    expect(s.calls).toEqual([{ cmd: 'copy_file', args: { src, dest: `/picked/voiceover.${kind}` } }]);
  });

  it('failed saves show their prefixed message in the finished panel', async () => {
    const { run } = await finished(null, () => '/x/y.mp3', { copy_file: () => Promise.reject('failed to save file: No such file or directory (os error 2)') });
    await run.saveAs(null);
    expect(run.state.error).toBe('Save failed: failed to save file: No such file or directory (os error 2)');
    await run.saveSubtitles('vtt', null);
    expect(run.state.error).toBe('Subtitle save failed: failed to save file: No such file or directory (os error 2)');
    expect(run.state.status).toBe('done');
  });

  it('a failing dialog counts as a failed save', async () => {
    const { run } = await finished(null, () => {
      throw new Error('dialog unavailable');
    });
    await run.saveAs(null);
    expect(run.state.error).toBe('Save failed: dialog unavailable');
  });

  it('"New" clears the outcome and returns to idle', async () => {
    const { run } = await finished('/out', () => null);
    run.reset();
    expect(run.state).toMatchObject({ status: 'idle', progress: { completed: 0, total: 0 }, outputUrl: null, outputPath: null, error: null, savedFolder: null, saveError: null });
  });
});

it('a desktop file URL takes the time as its query', () => {
  expect(freshUrl('narrafon-file://local/j/output.mp3', 7)).toBe('narrafon-file://local/j/output.mp3?t=7');
});

describe('subtitle paths', () => {
  it.each([
    ['/j/output.mp3', 'srt', '/j/output.srt'],
    ['/j/OUTPUT.MP3', 'vtt', '/j/OUTPUT.vtt'],
    ['/j/a.mp3.Mp3', 'srt', '/j/a.mp3.srt'],
    // never the audio path itself
    ['/j/output', 'srt', '/j/output.srt'],
  ] as const)('%s -> %s', (p, ext, want) => {
    expect(subtitlePath(p, ext)).toBe(want);
  });
});

describe('a run follows only its own job', () => {
  it('adopts the first report of its fresh job and ignores other jobs', async () => {
    let finish!: (r: GenerationResult) => void;
    const s = stubBridge(happy({ generate_audio: () => new Promise((r) => (finish = r)) }));
    const run = createStudioRun(s.bridge);
    const done = run.generate(inputs());
    await new Promise((r) => setTimeout(r, 0));
    const other = '/cache/jobs/1';
    // A job that outlived its page reports chunk 10 of 20 meanwhile.
    run.onProgress({ completed: 10, total: 20, jobDir: other });
    expect(run.state.progress).toEqual({ completed: 0, total: 2 });
    run.onProgress({ completed: 1, total: 2, jobDir: JOB });
    run.onProgress({ completed: 1, total: 2, jobDir: other });
    run.onProgress({ completed: 11, total: 20, jobDir: other });
    expect(run.state.progress).toEqual({ completed: 1, total: 2 });
    expect(run.state.jobDir).toBe(JOB);
    finish(result());
    await done;
    expect(run.state.status).toBe('done');
  });

  it('a resumed job follows its recorded folder from the start', async () => {
    let answer: () => GenerationResult = () => result({ failed: true, completed: 1, error: 'Chunk 2 failed: x' });
    let finish!: (r: GenerationResult) => void;
    const s = stubBridge(happy({ generate_audio: () => answer() }));
    const run = createStudioRun(s.bridge);
    await run.generate(inputs());
    answer = () => new Promise((r) => (finish = r)) as unknown as GenerationResult;
    const resumed = run.resume(inputs());
    await new Promise((r) => setTimeout(r, 0));
    run.onProgress({ completed: 1, total: 2, jobDir: '/cache/jobs/other' });
    expect(run.state.progress.completed).toBe(0);
    run.onProgress({ completed: 1, total: 2, jobDir: JOB });
    expect(run.state.progress.completed).toBe(1);
    finish(result());
    await resumed;
  });

  it('a second start while one runs, or while another kind runs, is refused with a line', async () => {
    let finish!: (r: GenerationResult) => void;
    let podcastGoing = false;
    let hold = true;
    const s = stubBridge(happy({ generate_audio: () => (hold ? new Promise((r) => (finish = r)) : result()) }));
    const run = createStudioRun(s.bridge, undefined, { otherRun: () => (podcastGoing ? 'A podcast is going.' : null) });
    const first = run.generate(inputs());
    await new Promise((r) => setTimeout(r, 0));
    await run.generate(inputs({ script: 'Other.' }));
    expect(run.state.refusal).toBe(BUSY_REFUSAL);
    expect(s.cmds().filter((c) => c === 'chunk_text')).toHaveLength(1);
    hold = false;
    finish(result());
    await first;

    podcastGoing = true;
    await run.generate(inputs());
    expect(run.state.refusal).toBe('A podcast is going.');
    expect(run.state.status).toBe('done');
    podcastGoing = false;
    run.reset();
    await run.generate(inputs());
    expect(run.state.refusal).toBeNull();
    expect(run.state.status).toBe('done');
  });

  it('reports each finished voice-over once, for the recent list', async () => {
    const finished: unknown[] = [];
    const s = stubBridge(happy());
    const run = createStudioRun(s.bridge, undefined, { onFinished: (f) => finished.push(f) });
    await run.generate(inputs({ defaultOutputFolder: '/out' }));
    expect(finished).toEqual([
      { outputPath: `${JOB}/output.mp3`, voice: 'en-US-AriaNeural', savedFolder: '/out/Narrafon-1700000000000' },
    ]);
  });
});

describe('save confirmation', () => {
  it('says where the file went for a few seconds, and a new attempt clears an old error', async () => {
    vi.useFakeTimers();
    try {
      let dest: string | null = '/home/u/a.mp3';
      let fail = true;
      const s = stubBridge(
        happy({ copy_file: () => (fail ? Promise.reject('copy error: denied') : null) }),
        () => dest,
      );
      const run = createStudioRun(s.bridge);
      await run.generate(inputs());
      await run.saveAs(null);
      expect(run.state.error).toBe('Save failed: copy error: denied');
      expect(run.state.savedNotice).toBeNull();
      fail = false;
      dest = null; // the user cancels this time: the old error still goes
      await run.saveAs(null);
      expect(run.state.error).toBeNull();
      dest = '/home/u/b.mp3';
      await run.saveSubtitles('srt', null);
      expect(run.state.savedNotice).toBe('Saved to /home/u/b.mp3');
      vi.advanceTimersByTime(SAVED_NOTICE_MS);
      expect(run.state.savedNotice).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
