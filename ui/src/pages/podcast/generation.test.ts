import { describe, expect, it, vi } from 'vitest';
import type { PodcastState } from '../../stores';
import { BUSY_REFUSAL, PodcastRun, type PodcastBridge, type PodcastResult } from './generation.svelte';

const DRAFT: PodcastState = {
  podcastName: 'My Show! #1',
  characters: [
    { name: 'Alice', voiceId: 'en-US-AriaNeural' },
    { name: 'Bob', voiceId: 'en-US-GuyNeural' },
  ],
  dialogues: [
    { characterIndex: 0, text: 'Hi', speed: 1, pitch: 0, volume: 0 },
    { characterIndex: 1, text: ' ', speed: 1, pitch: 0, volume: 0 },
    { characterIndex: 1, text: 'Hello', speed: 1 },
  ],
  gapMs: 300,
};

function result(partial: Partial<PodcastResult> = {}): PodcastResult {
  return {
    jobDir: '/c/podcasts/1',
    outputPath: '/c/podcasts/1/podcast.mp3',
    segmentPaths: [],
    completed: 3,
    total: 2,
    cancelled: false,
    failed: false,
    error: null,
    ...partial,
  };
}

function stub(answers: Record<string, () => unknown>, dest: string | null = '/out/x.mp3') {
  const calls: [string, object | undefined][] = [];
  const bridge: PodcastBridge = {
    invoke: vi.fn(async (cmd: string, args?: object) => {
      calls.push([cmd, args]);
      const answer = answers[cmd];
      if (!answer) throw new Error(`unexpected ${cmd}`);
      return await answer();
    }) as unknown as PodcastBridge['invoke'],
    fileUrl: (p: string) => `/api/file?path=${encodeURIComponent(p)}`,
    saveDialog: vi.fn(async () => dest),
  };
  return { bridge, calls };
}

describe('PodcastRun', () => {
  it('sends the spoken lines, follows progress and ends done with a fresh URL', async () => {
    let finish: (r: PodcastResult) => void = () => {};
    const { bridge, calls } = stub({ run_podcast: () => new Promise((r) => (finish = r)) });
    const run = new PodcastRun(bridge, () => 42);
    const started = run.start(DRAFT);
    expect(run.status).toBe('generating');
    expect(run.progress).toEqual({ completed: 0, total: 2 });
    run.onJobState({ kind: 'podcast', jobDir: '/c/podcasts/1', state: 'generating', completed: 0, total: 3 });
    run.onProgress({ completed: 1, total: 3, jobDir: '/c/podcasts/1' });
    expect(run.progress).toEqual({ completed: 1, total: 3 });
    finish(result());
    await started;
    expect(calls[0][0]).toBe('run_podcast');
    const request = (calls[0][1] as { request: PodcastState & { name: string } }).request;
    expect(request.dialogues.map((d) => d.text)).toEqual(['Hi', 'Hello']);
    expect(run.status).toBe('done');
    expect(run.outputPath).toBe('/c/podcasts/1/podcast.mp3');
    expect(run.outputUrl).toBe('/api/file?path=%2Fc%2Fpodcasts%2F1%2Fpodcast.mp3&t=42');
    // Late progress from the finished run no longer moves anything.
    run.onProgress({ completed: 0, total: 9, jobDir: '/c/podcasts/1' });
    expect(run.progress).toEqual({ completed: 1, total: 3 });
  });

  it.each([
    ['cancelled', () => result({ cancelled: true, completed: 1 }), 'cancelled', null],
    ['failed with a message', () => result({ failed: true, error: 'Dialogue 2 failed: boom' }), 'error', 'Dialogue 2 failed: boom'],
    ['failed without one', () => result({ failed: true }), 'error', 'Podcast generation failed.'],
    ['refused by the core', () => Promise.reject('Add at least one dialogue line.'), 'error', 'Add at least one dialogue line.'],
  ])('%s', async (_name, answer, status, error) => {
    const run = new PodcastRun(stub({ run_podcast: answer }).bridge);
    await run.start(DRAFT);
    expect(run.status).toBe(status);
    expect(run.error).toBe(error);
    expect(run.outputUrl).toBeNull();
  });

  it.each([
    ['offline', true],
    ['online', false],
    [null, false],
  ] as const)('a podcast spoken by the %s voices says so when done: %s', async (source, offline) => {
    const run = new PodcastRun(stub({ run_podcast: () => result({ voiceSource: source }) }).bridge);
    await run.start(DRAFT);
    expect(run.status).toBe('done');
    expect(run.spokenOffline).toBe(offline);
    run.reset();
    expect(run.spokenOffline).toBe(false);
  });

  it('cancel stops its own podcast once the folder is known', async () => {
    let finish: (r: PodcastResult) => void = () => {};
    const { bridge, calls } = stub({
      run_podcast: () => new Promise((r) => (finish = r)),
      cancel_job: () => true,
    });
    const run = new PodcastRun(bridge);
    const started = run.start(DRAFT);
    run.onJobState({ kind: 'podcast', jobDir: '/c/podcasts/1', state: 'generating', completed: 0, total: 3 });
    await run.cancel();
    expect(calls.at(-1)).toEqual(['cancel_job', { jobDir: '/c/podcasts/1' }]);
    finish(result({ cancelled: true, completed: 1 }));
    await started;
  });

  it('cancel ignores a failing cancel_generation', async () => {
    const { bridge, calls } = stub({ cancel_generation: () => Promise.reject('nope') });
    await new PodcastRun(bridge).cancel();
    expect(calls).toEqual([['cancel_generation', undefined]]);
  });

  it('downloads through the save dialog and copy_file, and reports a failed copy', async () => {
    let copyFails = false;
    const { bridge, calls } = stub({
      run_podcast: () => result({ suggestedName: 'Kölner Runde' }),
      copy_file: () => (copyFails ? Promise.reject('failed to save file: No such file or directory (os error 2)') : null),
    });
    const run = new PodcastRun(bridge);
    await run.start(DRAFT);
    await run.download('/home/me/Out');
    expect(bridge.saveDialog).toHaveBeenCalledWith('/home/me/Out/Kölner Runde.mp3', [{ name: 'MP3 Audio', extensions: ['mp3'] }]);
    expect(calls.at(-1)).toEqual(['copy_file', { src: '/c/podcasts/1/podcast.mp3', dest: '/out/x.mp3' }]);
    expect(run.error).toBeNull();
    expect(run.savedNotice).toBe('Saved to /out/x.mp3');

    copyFails = true;
    await run.download(null);
    expect(bridge.saveDialog).toHaveBeenLastCalledWith('Kölner Runde.mp3', expect.anything());
    expect(run.error).toBe('Save failed: failed to save file: No such file or directory (os error 2)');
    expect(run.status).toBe('done');
  });

  it('copies nothing when the save dialog is cancelled', async () => {
    const { bridge, calls } = stub({ run_podcast: () => result() }, null);
    const run = new PodcastRun(bridge);
    await run.start(DRAFT);
    await run.download(null);
    expect(calls.map((c) => c[0])).toEqual(['run_podcast']);
  });

  it('reset clears the run, and a run reset meanwhile keeps its answer off screen', async () => {
    let finish: (r: PodcastResult) => void = () => {};
    const run = new PodcastRun(stub({ run_podcast: () => new Promise((r) => (finish = r)) }).bridge);
    const started = run.start(DRAFT);
    run.reset();
    finish(result());
    await started;
    expect(run.status).toBe('idle');
    expect(run.progress).toEqual({ completed: 0, total: 0 });
    expect(run.outputPath).toBeNull();
  });

  it('follows only its own podcast folder and refuses a second start', async () => {
    let finish: (r: PodcastResult) => void = () => {};
    const finished: unknown[] = [];
    const { bridge, calls } = stub({ run_podcast: () => new Promise((r) => (finish = r)) });
    const run = new PodcastRun(bridge, { onFinished: (f) => finished.push(f) });
    const started = run.start(DRAFT);
    run.onJobState({ kind: 'voiceover', jobDir: '/c/jobs/9', state: 'generating', completed: 0, total: 4 });
    run.onJobState({ kind: 'podcast', jobDir: '/c/podcasts/1', state: 'generating', completed: 0, total: 2 });
    run.onProgress({ completed: 3, total: 5, jobDir: '/c/podcasts/0' });
    expect(run.progress).toEqual({ completed: 0, total: 2 });
    run.onProgress({ completed: 1, total: 2, jobDir: '/c/podcasts/1' });
    run.onProgress({ completed: 4, total: 5, jobDir: '/c/podcasts/0' });
    expect(run.progress).toEqual({ completed: 1, total: 2 });
    expect(run.jobDir).toBe('/c/podcasts/1');

    await run.start(DRAFT);
    expect(run.refusal).toBe(BUSY_REFUSAL);
    expect(calls).toHaveLength(1);
    finish(result());
    await started;
    expect(finished).toEqual([
      { outputPath: '/c/podcasts/1/podcast.mp3', name: 'My Show! #1', voices: ['en-US-AriaNeural', 'en-US-GuyNeural'] },
    ]);
  });
});
