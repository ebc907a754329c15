// The voice-over run: chunk, generate, join, subtitles, automatic save and
// clean-up, plus cancel, resume and the save actions of the finished panel.
// The bridge is passed in so the whole flow can be driven by a stub.

import type { VoiceSettings } from '../../stores';
import { eventOwner, type JobProgress } from '../../lib/jobEvents';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface RunBridge {
  invoke<T>(cmd: string, args?: object): Promise<T>;
  fileUrl(path: string): string;
  saveDialog(defaultPath: string, filters: FileFilter[]): Promise<string | null>;
}

export type RunStatus = 'idle' | 'chunking' | 'generating' | 'concatenating' | 'done' | 'cancelled' | 'error';

export interface Progress {
  completed: number;
  total: number;
}

export interface GenerationResult {
  jobDir: string;
  outputPath: string;
  chunkPaths: string[];
  subPaths: string[];
  completed: number;
  total: number;
  cancelled: boolean;
  failed: boolean;
  error: string | null;
  /** Which voices spoke the job, once its first chunk has decided. */
  voiceSource?: 'online' | 'offline' | null;
}

export interface ExportResult {
  folder: string;
  outputPath: string;
}

/** What a later "Resume" sends again, whatever the screen shows by then. */
export interface ResumeRecord {
  chunks: string[];
  jobDir: string;
  voice: string;
  rate: string;
  pitch: string;
  volume: string;
}

export interface RunState {
  status: RunStatus;
  progress: Progress;
  outputUrl: string | null;
  outputPath: string | null;
  error: string | null;
  savedFolder: string | null;
  saveError: string | null;
  srtPath: string | null;
  vttPath: string | null;
  subtitlesAvailable: boolean;
  resume: ResumeRecord | null;
  /** The voice-over was spoken by the built-in offline voices. */
  spokenOffline: boolean;
  /** The folder of the job being generated, once known; its events alone move the bar. */
  jobDir: string | null;
  /** Why the last start was refused (another run is going), or none. */
  refusal: string | null;
  /** "Saved to <path>" after a save, shown for a few seconds. */
  savedNotice: string | null;
}

/** The page's inputs as they are when a run starts. */
export interface RunInputs {
  voice: { shortName: string } | null;
  settings: VoiceSettings;
  script: string;
  keepTempFiles: boolean;
  defaultOutputFolder: string | null;
}

export function initialRunState(): RunState {
  return {
    status: 'idle',
    progress: { completed: 0, total: 0 },
    outputUrl: null,
    outputPath: null,
    error: null,
    savedFolder: null,
    saveError: null,
    srtPath: null,
    vttPath: null,
    subtitlesAvailable: false,
    resume: null,
    spokenOffline: false,
    jobDir: null,
    refusal: null,
    savedNotice: null,
  };
}

/** How long "Saved to …" stays after a save. */
export const SAVED_NOTICE_MS = 5000;

/** The line shown when a start is refused because this page's own run is going. */
export const BUSY_REFUSAL = 'A voice-over is already being generated. Wait for it to finish or cancel it first.';

export function isBusy(status: RunStatus): boolean {
  return status === 'chunking' || status === 'generating' || status === 'concatenating';
}

/** Bridge failures arrive as the command's error string; anything else is unexpected. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/**
 * The player's URL with the time appended, so a file rewritten at the same
 * path is fetched again. A URL that already has a query (the browser
 * transport's) takes it as one more parameter.
 */
export function freshUrl(url: string, time: number): string {
  return `${url}${url.includes('?') ? '&' : '?'}t=${time}`;
}

export function joinPath(folder: string, name: string): string {
  return folder.replace(/[\\/]+$/, '') + '/' + name;
}

/**
 * The subtitle file beside the joined voice-over. A path without an MP3
 * extension gets the subtitle extension appended rather than reusing the
 * audio path, which would overwrite the voice-over.
 */
export function subtitlePath(outputPath: string, ext: 'srt' | 'vtt'): string {
  return /\.mp3$/i.test(outputPath) ? outputPath.replace(/\.mp3$/i, '.' + ext) : `${outputPath}.${ext}`;
}

export function saveDefaultPath(folder: string | null | undefined, name: string): string {
  return folder ? joinPath(folder, name) : name;
}

export function canGenerate(inputs: Pick<RunInputs, 'voice' | 'script'>): boolean {
  return inputs.voice !== null && inputs.script.trim() !== '';
}

const SUBTITLE_KINDS: Record<'srt' | 'vtt', { file: string; filter: FileFilter }> = {
  srt: { file: 'voiceover.srt', filter: { name: 'SubRip Subtitles', extensions: ['srt'] } },
  vtt: { file: 'voiceover.vtt', filter: { name: 'WebVTT Subtitles', extensions: ['vtt'] } },
};

export interface RunOptions {
  now?: () => number;
  /** Another kind of run that is going (they share one cancel request), as the line to show; else null. */
  otherRun?: () => string | null;
  /** Called with the finished voice-over, so it can be listed among the recent ones. */
  onFinished?: (finished: FinishedVoiceOver) => void;
  /** Called after the voice-over itself was saved somewhere, so its recent entry can say where. */
  onSaved?: (outputPath: string, savedPath: string) => void;
}

export interface FinishedVoiceOver {
  outputPath: string;
  voice: string;
  savedFolder: string | null;
}

export function createStudioRun(
  bridge: RunBridge,
  state: RunState = initialRunState(),
  nowOrOptions: (() => number) | RunOptions = {},
) {
  const options: RunOptions = typeof nowOrOptions === 'function' ? { now: nowOrOptions } : nowOrOptions;
  const now = options.now ?? (() => Date.now());
  let noticeTimer: ReturnType<typeof setTimeout> | null = null;

  function showSaved(path: string) {
    state.savedNotice = `Saved to ${path}`;
    if (noticeTimer !== null) clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => {
      noticeTimer = null;
      state.savedNotice = null;
    }, SAVED_NOTICE_MS);
  }

  function clearOutcome() {
    state.error = null;
    state.saveError = null;
    state.savedFolder = null;
    state.outputUrl = null;
    state.outputPath = null;
    state.srtPath = null;
    state.vttPath = null;
    state.subtitlesAvailable = false;
    state.spokenOffline = false;
  }

  function fail(message: string) {
    state.error = message;
    state.status = 'error';
  }

  async function run(inputs: RunInputs, resumed: boolean): Promise<void> {
    // One run at a time: a second start says why nothing happens.
    if (isBusy(state.status)) {
      state.refusal = BUSY_REFUSAL;
      return;
    }
    const other = options.otherRun?.() ?? null;
    if (other) {
      state.refusal = other;
      return;
    }
    state.refusal = null;
    // Everything the run needs is taken now; later edits on screen do not leak in.
    const keepTempFiles = inputs.keepTempFiles;
    const outputFolder = inputs.defaultOutputFolder || null;
    const record = resumed ? state.resume : null;
    if (!record && !canGenerate(inputs)) return;
    clearOutcome();
    state.jobDir = null;

    let job: ResumeRecord;
    if (record) {
      job = { ...record, chunks: [...record.chunks] };
      state.jobDir = job.jobDir || null;
      state.progress = { completed: 0, total: job.chunks.length };
      state.status = 'generating';
    } else {
      const script = inputs.script;
      const voice = inputs.voice!.shortName;
      const { rate, pitch, volume } = inputs.settings;
      state.status = 'chunking';
      let chunks: string[];
      try {
        chunks = await bridge.invoke<string[]>('chunk_text', { script });
      } catch (e) {
        return fail(errorText(e));
      }
      if (!Array.isArray(chunks) || chunks.length === 0) return fail("There's no text to generate.");
      job = { chunks, jobDir: '', voice, rate, pitch, volume };
      state.progress = { completed: 0, total: chunks.length };
      state.status = 'generating';
    }

    let result: GenerationResult;
    try {
      result = await bridge.invoke<GenerationResult>('generate_audio', {
        chunks: job.chunks,
        voice: job.voice,
        rate: job.rate,
        pitch: job.pitch,
        volume: job.volume,
        jobDir: job.jobDir || null,
      });
    } catch (e) {
      return fail(errorText(e));
    }
    state.resume = { ...job, jobDir: result.jobDir };
    state.spokenOffline = result.voiceSource === 'offline';
    state.jobDir = result.jobDir;
    // The result is the final word on the count; events may still be in flight.
    state.progress = { completed: result.completed, total: result.total };

    if (result.cancelled) {
      state.status = 'cancelled';
      return;
    }
    if (result.failed) return fail(result.error || 'Generation failed.');

    state.status = 'concatenating';
    let outputPath: string;
    try {
      outputPath = await bridge.invoke<string>('concat_audio', {
        chunkPaths: result.chunkPaths,
        outputPath: result.outputPath,
        cleanup: false,
      });
    } catch (e) {
      return fail(errorText(e));
    }
    state.outputPath = outputPath;
    state.outputUrl = freshUrl(bridge.fileUrl(outputPath), now());

    if (result.subPaths.length > 0) {
      const srt = subtitlePath(outputPath, 'srt');
      const vtt = subtitlePath(outputPath, 'vtt');
      const common = { subPaths: result.subPaths, chunkPaths: result.chunkPaths };
      // Both at once: they only read the chunks. Both are waited for, so
      // nothing below removes a chunk one of them still reads.
      const made = await Promise.allSettled([
        bridge.invoke('export_subtitles', { ...common, format: 'srt', outputPath: srt }),
        bridge.invoke('export_subtitles', { ...common, format: 'vtt', outputPath: vtt }),
      ]);
      // Either failing: the voice-over is still good without subtitles.
      if (made.every((m) => m.status === 'fulfilled')) {
        state.srtPath = srt;
        state.vttPath = vtt;
        state.subtitlesAvailable = true;
      }
    }

    if (outputFolder) {
      try {
        const saved = await bridge.invoke<ExportResult>('export_audio', {
          destDir: outputFolder,
          outputPath,
          chunkPaths: result.chunkPaths,
          saveChunks: true,
        });
        state.savedFolder = saved.folder;
        if (state.subtitlesAvailable && state.srtPath && state.vttPath) {
          try {
            await bridge.invoke('copy_file', { src: state.srtPath, dest: joinPath(saved.folder, 'voiceover.srt') });
            await bridge.invoke('copy_file', { src: state.vttPath, dest: joinPath(saved.folder, 'voiceover.vtt') });
          } catch {
            // the saved voice-over stands on its own
          }
        }
      } catch (e) {
        state.saveError = `Auto-save failed: ${errorText(e)}`;
      }
    }

    if (!keepTempFiles) {
      try {
        await bridge.invoke('cleanup_chunks', { chunkPaths: result.chunkPaths, subPaths: result.subPaths });
      } catch {
        // leftover pieces are removed by the cache limit or "Clear cache"
      }
    }

    state.resume = null;
    state.status = 'done';
    options.onFinished?.({ outputPath, voice: job.voice, savedFolder: state.savedFolder });
  }

  async function saveCopy(
    src: string,
    defaultPath: string,
    filter: FileFilter,
    prefix: string,
  ): Promise<string | null> {
    // A new attempt replaces the message of an earlier failed one.
    state.error = null;
    try {
      const dest = await bridge.saveDialog(defaultPath, [filter]);
      if (!dest) return null;
      await bridge.invoke('copy_file', { src, dest });
      showSaved(dest);
      return dest;
    } catch (e) {
      state.error = prefix + errorText(e);
      return null;
    }
  }

  return {
    state,
    /** "Generate voice-over": always a fresh job. */
    generate: (inputs: RunInputs) => run(inputs, false),
    /** "Resume": the recorded job when there is one, else a fresh job. */
    resume: (inputs: RunInputs) => run(inputs, true),
    async cancel(): Promise<void> {
      try {
        await bridge.invoke('cancel_generation');
      } catch {
        // the run simply goes on
      }
    },
    /** A "generation-progress" payload; only the run's own job moves the bar. */
    onProgress(p: JobProgress) {
      if (state.status !== 'generating') return;
      const owner = eventOwner({ jobDir: state.jobDir, total: state.progress.total }, p);
      if (owner === 'foreign') return;
      if (owner === 'adopt') state.jobDir = p.jobDir!;
      state.progress = { completed: p.completed, total: p.total };
    },
    async saveAs(defaultOutputFolder: string | null): Promise<void> {
      const src = state.outputPath;
      if (!src) return;
      const dest = await saveCopy(
        src,
        saveDefaultPath(defaultOutputFolder, 'voiceover.mp3'),
        { name: 'MP3 Audio', extensions: ['mp3'] },
        'Save failed: ',
      );
      if (dest) options.onSaved?.(src, dest);
    },
    async saveSubtitles(kind: 'srt' | 'vtt', defaultOutputFolder: string | null): Promise<void> {
      const src = kind === 'srt' ? state.srtPath : state.vttPath;
      if (!state.subtitlesAvailable || !src) return;
      const k = SUBTITLE_KINDS[kind];
      await saveCopy(src, saveDefaultPath(defaultOutputFolder, k.file), k.filter, 'Subtitle save failed: ');
    },
    /** "New": back to the start; script, voice and settings are the stores'. */
    reset() {
      if (isBusy(state.status)) return;
      state.status = 'idle';
      state.progress = { completed: 0, total: 0 };
      state.outputUrl = null;
      state.outputPath = null;
      state.error = null;
      state.savedFolder = null;
      state.saveError = null;
      state.savedNotice = null;
      state.refusal = null;
    },
  };
}

export type StudioRun = ReturnType<typeof createStudioRun>;
