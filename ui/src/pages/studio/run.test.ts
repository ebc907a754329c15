import { describe, expect, it, vi } from 'vitest';
import {
  BUSY_REFUSAL,
  SAVED_NOTICE_MS,
  createStudioRun,
  freshUrl,
  type RunBridge,
  type RunInputs,
  type VoiceoverResult,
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

/** Lets every answer already given reach the run (the stub answers at once). */
const settled = () => new Promise<void>((r) => setTimeout(r, 0));

function result(over: Partial<VoiceoverResult> = {}): VoiceoverResult {
  return {
    jobDir: JOB,
    outputPath: `${JOB}/output.mp3`,
    srtPath: `${JOB}/output.srt`,
    vttPath: `${JOB}/output.vtt`,
    subtitlesNote: null,
    savedFolder: null,
    saveError: null,
    voice: 'en-US-AriaNeural',
    completed: 2,
    total: 2,
    cancelled: false,
    failed: false,
    error: null,
    voiceSource: 'online',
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
  run_voiceover: (a: any) => result({ savedFolder: a.saveFolder ? `${a.saveFolder}/Narrafon-1700000000000` : null }),
  ...over,
});

describe('a run is one core job', () => {
  it('sends the script, voice, settings and delivery, and shows the finished job', async () => {
    const s = stubBridge(happy());
    const run = createStudioRun(s.bridge, undefined, () => 42);
    await run.generate(inputs({ defaultOutputFolder: '/out', keepTempFiles: true }));

    // The core is asked first whether the voice can speak the text now.
    expect(s.cmds()).toEqual(['voice_reach', 'run_voiceover']);
    expect(s.args('voice_reach')[0]).toEqual({ parts: [{ voice: 'en-US-AriaNeural', text: 'First. Second.' }] });
    expect(s.args('run_voiceover')[0]).toEqual({
      script: 'First. Second.',
      voice: 'en-US-AriaNeural',
      rate: '+25%',
      pitch: '-7Hz',
      volume: '+0%',
      keepChunks: true,
      saveFolder: '/out',
    });
    const st = run.state;
    expect(st.status).toBe('done');
    expect(st.outputPath).toBe(`${JOB}/output.mp3`);
    expect(st.outputUrl).toBe(`/api/file?path=${encodeURIComponent(`${JOB}/output.mp3`)}&t=42`);
    expect(st.subtitlesAvailable).toBe(true);
    expect(st.savedFolder).toBe('/out/Narrafon-1700000000000');
    expect(st.resume).toBeNull();
    expect(st.progress).toEqual({ completed: 2, total: 2 });
  });

  it.each([
    { name: 'no subtitles', over: { srtPath: null, vttPath: null, subtitlesNote: 'no subtitles' }, subs: false, offline: false, saveError: null },
    { name: 'spoken offline', over: { voiceSource: 'offline' as const }, subs: true, offline: true, saveError: null },
    { name: 'auto-save failed', over: { saveError: 'Auto-save failed: failed to create output folder: denied' }, subs: true, offline: false, saveError: 'Auto-save failed: failed to create output folder: denied' },
  ])('shows what the job says: $name', async ({ over, subs, offline, saveError }) => {
    const s = stubBridge({ run_voiceover: () => result(over) });
    const run = createStudioRun(s.bridge);
    await run.generate(inputs());
    expect(run.state.status).toBe('done');
    expect(run.state.subtitlesAvailable).toBe(subs);
    expect(run.state.spokenOffline).toBe(offline);
    expect(run.state.saveError).toBe(saveError);
  });

  it('a document speaks its chosen chapters with its tags; the result lists its chapters and files', async () => {
    const chapters = [
      { title: 'Chapter 1', startMs: 0, endMs: 4200 },
      { title: 'Chapter 3', startMs: 4200, endMs: 9000 },
    ];
    const files = [`${JOB}/output-01.mp3`, `${JOB}/output-02.mp3`];
    const s = stubBridge({
      run_voiceover: () => result({ chapters, chapterFiles: files, playlistPath: `${JOB}/output.m3u` }),
    });
    const run = createStudioRun(s.bridge);
    const document = {
      chapters: [
        { title: 'Chapter 1', text: 'One.' },
        { title: 'Chapter 3', text: 'Three, edited.' },
      ],
      tags: { title: 'A Book', author: 'An Author', coverPath: '/cache/covers/x/cover.png' },
      splitChapters: true,
    };
    await run.generate(inputs({ script: '', document, chapterMarks: true }));
    const sent = s.args('run_voiceover')[0];
    expect(sent).toMatchObject({ chapters: document.chapters, tags: document.tags, splitChapters: true });
    // The script and its chapter marks play no part in a document's run.
    expect(sent).not.toHaveProperty('script');
    expect(sent).not.toHaveProperty('chapterMarks');
    expect(run.state).toMatchObject({ status: 'done', chapters, chapterFiles: files, playlistPath: `${JOB}/output.m3u` });

    run.reset();
    expect(run.state).toMatchObject({ chapters: [], chapterFiles: [], playlistPath: null });
  });

  it('a typed script takes the chapter-mark switch as shown; a core answer without chapters shows none', async () => {
    const s = stubBridge(happy());
    const run = createStudioRun(s.bridge);
    await run.generate(inputs({ chapterMarks: false }));
    expect(s.args('run_voiceover')[0]).toMatchObject({ script: 'First. Second.', chapterMarks: false });
    expect(run.state).toMatchObject({ status: 'done', chapters: [], chapterFiles: [], playlistPath: null });
  });

  it('does nothing for a document with no chapter chosen', async () => {
    const s = stubBridge(happy());
    const run = createStudioRun(s.bridge);
    await run.generate(inputs({ document: { chapters: [], tags: {}, splitChapters: false } }));
    expect(s.calls).toEqual([]);
  });

  it('does nothing without a voice or with a blank script', async () => {
    const s = stubBridge(happy());
    const run = createStudioRun(s.bridge);
    await run.generate(inputs({ voice: null }));
    await run.generate(inputs({ script: ' \n\t' }));
    expect(s.calls).toEqual([]);
    expect(run.state.status).toBe('idle');
  });

  it('a refused job shows the core\'s sentence', async () => {
    const s = stubBridge({ run_voiceover: () => Promise.reject('There is no text to generate.') });
    const run = createStudioRun(s.bridge);
    await run.generate(inputs());
    expect(run.state).toMatchObject({ status: 'error', error: 'There is no text to generate.', resume: null });
  });

  it('reports each finished voice-over once', async () => {
    const finished: unknown[] = [];
    const s = stubBridge(happy());
    const run = createStudioRun(s.bridge, undefined, { onFinished: (f) => finished.push(f) });
    await run.generate(inputs({ defaultOutputFolder: '/out' }));
    expect(finished).toEqual([
      { outputPath: `${JOB}/output.mp3`, voice: 'en-US-AriaNeural', savedFolder: '/out/Narrafon-1700000000000' },
    ]);
  });
});

describe('cancel and resume', () => {
  it('a stopped job is offered for resuming with what it was started with', async () => {
    const s = stubBridge({ run_voiceover: () => result({ cancelled: true, completed: 1, outputPath: null }) });
    const run = createStudioRun(s.bridge);
    await run.generate(inputs());
    expect(run.state.status).toBe('cancelled');
    expect(run.state.resume).toEqual({ jobDir: JOB, voice: 'en-US-AriaNeural', rate: '+25%', pitch: '-7Hz', volume: '+0%' });
    expect(run.state.progress).toEqual({ completed: 1, total: 2 });
  });

  it('a failed job shows its error and keeps the record', async () => {
    const s = stubBridge({ run_voiceover: () => result({ failed: true, error: 'Chunk 2 failed: boom', completed: 1 }) });
    const run = createStudioRun(s.bridge);
    await run.generate(inputs());
    expect(run.state).toMatchObject({ status: 'error', error: 'Chunk 2 failed: boom' });
    expect(run.state.resume?.jobDir).toBe(JOB);
  });

  it('resume sends only the recorded folder, whatever the screen shows now', async () => {
    let answer = result({ cancelled: true, completed: 1, outputPath: null });
    const s = stubBridge({ run_voiceover: () => answer });
    const run = createStudioRun(s.bridge);
    await run.generate(inputs());
    answer = result();
    await run.resume(inputs({ script: 'Something else.', voice: { shortName: 'en-GB-RyanNeural' } }));
    expect(s.args('run_voiceover')[1]).toEqual({ jobDir: JOB, keepChunks: false, saveFolder: null });
    expect(run.state.status).toBe('done');
    expect(run.state.resume).toBeNull();
  });

  it('resume without a record is a fresh run', async () => {
    const s = stubBridge(happy());
    const run = createStudioRun(s.bridge);
    await run.resume(inputs());
    expect(s.args('run_voiceover')[0].script).toBe('First. Second.');
  });

  it('cancel stops this job only, once its folder is known', async () => {
    let finish!: (r: VoiceoverResult) => void;
    const s = stubBridge({ run_voiceover: () => new Promise<VoiceoverResult>((r) => (finish = r)) });
    const run = createStudioRun(s.bridge);
    const going = run.generate(inputs());
    await run.cancel();
    run.onJobState({ kind: 'voiceover', jobDir: JOB, state: 'generating', completed: 0, total: 2 });
    await run.cancel();
    expect(s.calls.filter((c) => c.cmd.startsWith('cancel'))).toEqual([
      { cmd: 'cancel_generation', args: undefined },
      { cmd: 'cancel_job', args: { jobDir: JOB } },
    ]);
    finish(result({ cancelled: true, completed: 0, outputPath: null }));
    await going;
    expect(run.state.status).toBe('cancelled');
  });

  it('a job found stopped after a restart is offered, never over a finished one', async () => {
    const run = createStudioRun(stubBridge(happy()).bridge);
    run.offerResume({ jobDir: JOB, voice: 'v', rate: '+0%', pitch: '+0Hz', volume: '+0%', completed: 3, total: 9 });
    expect(run.state).toMatchObject({ status: 'cancelled', progress: { completed: 3, total: 9 } });
    expect(run.state.resume?.jobDir).toBe(JOB);
    const done = createStudioRun(stubBridge(happy()).bridge);
    await done.generate(inputs());
    done.offerResume({ jobDir: '/other', voice: 'v', rate: '+0%', pitch: '+0Hz', volume: '+0%', completed: 1, total: 2 });
    expect(done.state.status).toBe('done');
    expect(done.state.resume).toBeNull();
  });
});

describe('an edited script', () => {
  // A failure before any chunk was made leaves nothing to resume.
  it.each([
    ['a finished result', {}, true, 'idle', null],
    ['an error with nothing to resume', { failed: true, error: 'No voice.', completed: 0 }, false, 'idle', null],
    ['an error of a job that can resume', { failed: true, error: 'Chunk 2 failed: boom', completed: 1 }, true, 'cancelled', JOB],
    ['a stopped job', { cancelled: true, completed: 1, outputPath: null }, true, 'cancelled', JOB],
  ] as const)('%s: ends what belongs to the old text', async (_what, over, resumable, status, resumeDir) => {
    const s = stubBridge({ run_voiceover: () => result(over as Partial<VoiceoverResult>) });
    const run = createStudioRun(s.bridge);
    await run.generate(inputs());
    if (!resumable) run.state.resume = null;
    run.scriptEdited();
    expect(run.state).toMatchObject({ status, error: null, outputPath: null });
    expect(run.state.resume?.jobDir ?? null).toBe(resumeDir);
  });
});

describe('a voice the source cannot speak', () => {
  it('is refused beside Generate before any job starts, and the next start asks again', async () => {
    const problem = "Piseth (Khmer) speaks only online: there is no offline voice for Khmer, and you're offline.";
    let answer: string | null = problem;
    const s = stubBridge(happy({ voice_reach: () => ({ problem: answer, source: 'auto' }) }));
    const run = createStudioRun(s.bridge);
    await run.generate(inputs({ voice: { shortName: 'km-KH-PisethNeural' } }));
    expect(run.state).toMatchObject({ status: 'idle', reachRefusal: problem, error: null, resume: null });
    expect(s.cmds()).toEqual(['voice_reach']);
    answer = null;
    await run.generate(inputs({ voice: { shortName: 'km-KH-PisethNeural' } }));
    expect(run.state).toMatchObject({ status: 'done', reachRefusal: null });
    expect(s.cmds()).toEqual(['voice_reach', 'voice_reach', 'run_voiceover']);
  });
});

describe('a run follows only its own job', () => {
  it('learns its folder from the job-state event and moves only forward', async () => {
    let finish!: (r: VoiceoverResult) => void;
    const s = stubBridge({ run_voiceover: () => new Promise<VoiceoverResult>((r) => (finish = r)) });
    const run = createStudioRun(s.bridge);
    const going = run.generate(inputs());
    expect(run.state.status).toBe('chunking');
    await settled();
    run.onJobState({ kind: 'podcast', jobDir: '/cache/podcasts/1', state: 'generating', completed: 0, total: 5 });
    expect(run.state.jobDir).toBeNull();
    run.onJobState({ kind: 'voiceover', jobDir: JOB, state: 'generating', completed: 0, total: 2 });
    expect(run.state).toMatchObject({ status: 'generating', jobDir: JOB, progress: { completed: 0, total: 2 } });
    run.onProgress({ completed: 1, total: 9, jobDir: '/cache/jobs/other' });
    expect(run.state.progress).toEqual({ completed: 0, total: 2 });
    run.onProgress({ completed: 2, total: 2, jobDir: JOB });
    run.onProgress({ completed: 1, total: 2, jobDir: JOB });
    expect(run.state.progress).toEqual({ completed: 2, total: 2 });
    run.onJobState({ kind: 'voiceover', jobDir: JOB, state: 'joining', completed: 2, total: 2 });
    expect(run.state.status).toBe('concatenating');
    finish(result());
    await going;
    expect(run.state.status).toBe('done');
  });

  it('a second start while one runs is refused with a line', async () => {
    let finish!: (r: VoiceoverResult) => void;
    const s = stubBridge({ run_voiceover: () => new Promise<VoiceoverResult>((r) => (finish = r)) });
    const run = createStudioRun(s.bridge);
    const going = run.generate(inputs());
    await run.generate(inputs());
    expect(run.state.refusal).toBe(BUSY_REFUSAL);
    await settled();
    expect(s.cmds()).toEqual(['voice_reach', 'run_voiceover']);
    finish(result());
    await going;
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

  it('saves a chapter file or the playlist under its own name, and nothing the job did not make', async () => {
    const files = [`${JOB}/Book-01-One.mp3`, `${JOB}/Book-02-Two.mp3`];
    const { s, run } = await finished('/out', (p) => p, {
      run_voiceover: () => result({ chapterFiles: files, playlistPath: `${JOB}/Book.m3u` }),
    });
    await run.saveChapterFile(files[1], '/out');
    await run.saveChapterFile(`${JOB}/Book.m3u`, null);
    await run.saveChapterFile('/etc/passwd', '/out');
    expect(s.dialogs).toEqual([
      { defaultPath: '/out/Book-02-Two.mp3', filters: [{ name: 'MP3 Audio', extensions: ['mp3'] }] },
      { defaultPath: 'Book.m3u', filters: [{ name: 'Playlist', extensions: ['m3u'] }] },
    ]);
    expect(s.args('copy_file')).toEqual([
      { src: files[1], dest: '/out/Book-02-Two.mp3' },
      { src: `${JOB}/Book.m3u`, dest: 'Book.m3u' },
    ]);
  });

  it("proposes the script's first words, and the subtitles beside the MP3 saved last", async () => {
    const { s, run } = await finished('/out', () => '/home/u/Kölner Runde.mp3', {
      run_voiceover: () => result({ suggestedName: 'Kölner Runde' }),
    });
    await run.saveSubtitles('srt', '/out');
    expect(s.dialogs.at(-1)?.defaultPath).toBe('/out/Kölner Runde.srt');
    await run.saveAs('/out');
    expect(s.dialogs.at(-1)?.defaultPath).toBe('/out/Kölner Runde.mp3');
    await run.saveSubtitles('vtt', '/out');
    expect(s.dialogs.at(-1)).toEqual({ defaultPath: '/home/u/Kölner Runde.vtt', filters: [{ name: 'WebVTT Subtitles', extensions: ['vtt'] }] });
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
