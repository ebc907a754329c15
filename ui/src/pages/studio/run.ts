// The voice-over run: chunk, generate, join, subtitles, automatic save and
// clean-up, plus cancel, resume and the save actions of the finished panel.
// The bridge is passed in so the whole flow can be driven by a stub.

import type { VoiceSettings } from '../../stores';
import type { JobProgress } from '../../lib/jobEvents';
import type { PaceMark } from '../../lib/format';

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

/** What the core's run_voiceover answers. */
export interface VoiceoverResult {
  jobDir: string;
  outputPath: string | null;
  srtPath: string | null;
  vttPath: string | null;
  subtitlesNote: string | null;
  savedFolder: string | null;
  saveError: string | null;
  voice: string;
  completed: number;
  total: number;
  cancelled: boolean;
  failed: boolean;
  error: string | null;
  /** Which voices spoke the job, once its first chunk has decided. */
  voiceSource: 'online' | 'offline' | null;
  /** The name a save proposes, without extension: the script's first words. */
  suggestedName?: string;
  /** The chapter marks the MP3 carries; empty when it has none. */
  chapters?: ResultChapter[];
  /** One MP3 per chapter, when they were asked for. */
  chapterFiles?: string[];
  playlistPath?: string | null;
}

export interface ResultChapter {
  title: string;
  startMs: number;
  endMs: number;
}

/** What an ID3 tag says; an absent member takes the core's default. */
export interface Tags {
  title?: string;
  author?: string;
  album?: string;
  year?: string;
  language?: string;
  coverPath?: string;
}

/** An imported document's chosen chapters, as a run speaks them. */
export interface DocumentInput {
  chapters: { title: string; text: string }[];
  tags: Tags;
  splitChapters: boolean;
}

/** The core's "job-state" event: what a job is doing, and how it ended. */
export interface JobState {
  kind: 'voiceover' | 'podcast';
  jobDir: string;
  state: 'generating' | 'joining' | 'saving' | 'done' | 'cancelled' | 'failed';
  completed: number;
  total: number;
}

/** The stopped job a "Resume" continues (the core keeps its chunks), as shown. */
export interface ResumeRecord {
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
  /**
   * Why the last start was refused before any job began: the voice cannot
   * speak this text with the source the engine would use (the core's answer).
   */
  reachRefusal: string | null;
  /** "Saved to <path>" after a save, shown for a few seconds. */
  savedNotice: string | null;
  /** The name saves propose, without extension. */
  fileStem: string;
  /** Where "Save as…" last put the MP3: the subtitles are offered beside it. */
  savedMp3: string | null;
  /** Where the time estimate measures the pace from (the job's start on screen). */
  pace: PaceMark | null;
  /** The finished voice-over's chapters, its per-chapter files and their playlist. */
  chapters: ResultChapter[];
  chapterFiles: string[];
  playlistPath: string | null;
}

/** The page's inputs as they are when a run starts. */
export interface RunInputs {
  voice: { shortName: string } | null;
  settings: VoiceSettings;
  script: string;
  keepTempFiles: boolean;
  defaultOutputFolder: string | null;
  /** Speaks these chapters instead of the script. */
  document?: DocumentInput | null;
  /** "# " lines of the script begin chapters. */
  chapterMarks?: boolean;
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
    reachRefusal: null,
    savedNotice: null,
    fileStem: 'voiceover',
    savedMp3: null,
    pace: null,
    chapters: [],
    chapterFiles: [],
    playlistPath: null,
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

export function saveDefaultPath(folder: string | null | undefined, name: string): string {
  return folder ? joinPath(folder, name) : name;
}

export function canGenerate(inputs: Pick<RunInputs, 'voice' | 'script' | 'document'>): boolean {
  if (inputs.voice === null) return false;
  if (inputs.document) return inputs.document.chapters.length > 0;
  return inputs.script.trim() !== '';
}

const SUBTITLE_FILTERS: Record<'srt' | 'vtt', FileFilter> = {
  srt: { name: 'SubRip Subtitles', extensions: ['srt'] },
  vtt: { name: 'WebVTT Subtitles', extensions: ['vtt'] },
};

/** Where a subtitle save starts: beside the MP3 saved last, under its name. */
export function subtitleDefaultPath(
  kind: 'srt' | 'vtt',
  savedMp3: string | null,
  folder: string | null | undefined,
  stem: string,
): string {
  if (savedMp3) return savedMp3.replace(/(\.mp3)?$/i, `.${kind}`);
  return saveDefaultPath(folder, `${stem}.${kind}`);
}

export interface RunOptions {
  now?: () => number;
  /** Called with the finished voice-over (the core has listed it among the recent ones). */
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

  async function reachProblem(voice: string, texts: string[]): Promise<string | null> {
    try {
      const answer = await bridge.invoke<{ problem: string | null } | null>('voice_reach', {
        parts: texts.map((text) => ({ voice, text })),
      });
      return answer?.problem ?? null;
    } catch {
      return null; // the run itself refuses then, with the same words
    }
  }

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
    state.fileStem = 'voiceover';
    state.savedMp3 = null;
    state.chapters = [];
    state.chapterFiles = [];
    state.playlistPath = null;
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
    state.refusal = null;
    state.reachRefusal = null;
    const record = resumed ? state.resume : null;
    if (!record && !canGenerate(inputs)) return;
    clearOutcome();
    // Everything the run needs is taken now; later edits on screen do not leak in.
    const delivery = { keepChunks: inputs.keepTempFiles, saveFolder: inputs.defaultOutputFolder || null };
    let args: object;
    if (record) {
      state.jobDir = record.jobDir;
      state.progress = { completed: 0, total: state.progress.total };
      state.status = 'generating';
      args = { jobDir: record.jobDir, ...delivery };
    } else {
      state.jobDir = null;
      state.progress = { completed: 0, total: 0 };
      state.status = 'chunking';
      const { rate, pitch, volume } = inputs.settings;
      const speech = { voice: inputs.voice!.shortName, rate, pitch, volume, ...delivery };
      const doc = inputs.document;
      args = doc
        ? { chapters: doc.chapters, tags: doc.tags, splitChapters: doc.splitChapters, ...speech }
        : {
            script: inputs.script,
            ...(inputs.chapterMarks === undefined ? {} : { chapterMarks: inputs.chapterMarks }),
            ...speech,
          };
      // The core says whether this voice can speak this text with the source
      // the engine would use (offline, online only and out of reach): a
      // refusal shows beside Generate and no job starts.
      const texts = doc ? doc.chapters.map((c) => c.text) : [inputs.script];
      const problem = await reachProblem(inputs.voice!.shortName, texts);
      if (problem) {
        state.status = 'idle';
        state.reachRefusal = problem;
        return;
      }
    }

    let result: VoiceoverResult;
    try {
      result = await bridge.invoke<VoiceoverResult>('run_voiceover', args);
    } catch (e) {
      return fail(errorText(e));
    }
    state.jobDir = result.jobDir;
    state.spokenOffline = result.voiceSource === 'offline';
    // The result is the final word on the count; events may still be in flight.
    state.progress = { completed: result.completed, total: result.total };
    if (result.cancelled || result.failed) {
      state.resume = record ?? {
        jobDir: result.jobDir,
        voice: result.voice,
        rate: (args as { rate: string }).rate,
        pitch: (args as { pitch: string }).pitch,
        volume: (args as { volume: string }).volume,
      };
      if (result.cancelled) {
        state.status = 'cancelled';
        return;
      }
      return fail(result.error || 'Generation failed.');
    }

    const outputPath = result.outputPath!;
    state.outputPath = outputPath;
    state.outputUrl = freshUrl(bridge.fileUrl(outputPath), now());
    if (result.srtPath && result.vttPath) {
      state.srtPath = result.srtPath;
      state.vttPath = result.vttPath;
      state.subtitlesAvailable = true;
    }
    state.savedFolder = result.savedFolder;
    state.saveError = result.saveError;
    state.fileStem = result.suggestedName || 'voiceover';
    state.chapters = result.chapters ?? [];
    state.chapterFiles = result.chapterFiles ?? [];
    state.playlistPath = result.playlistPath ?? null;
    state.resume = null;
    state.status = 'done';
    options.onFinished?.({ outputPath, voice: result.voice, savedFolder: state.savedFolder });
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

  function reset() {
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
    state.reachRefusal = null;
    state.chapters = [];
    state.chapterFiles = [];
    state.playlistPath = null;
  }

  return {
    state,
    /** "Generate voice-over": always a fresh job. */
    generate: (inputs: RunInputs) => run(inputs, false),
    /** "Resume": the recorded job when there is one, else a fresh job. */
    resume: (inputs: RunInputs) => run(inputs, true),
    /** Stops this voice-over only; a podcast going at the same time goes on. */
    async cancel(): Promise<void> {
      try {
        if (state.jobDir) await bridge.invoke('cancel_job', { jobDir: state.jobDir });
        else await bridge.invoke('cancel_generation');
      } catch {
        // the run simply goes on
      }
    },
    /** A "job-state" payload: a fresh job names its folder when it starts. */
    onJobState(s: JobState) {
      if (s.kind !== 'voiceover' || !isBusy(state.status)) return;
      if (state.jobDir === null && state.status === 'chunking' && s.state === 'generating') state.jobDir = s.jobDir;
      if (s.jobDir !== state.jobDir) return;
      if (s.state === 'generating') {
        state.status = 'generating';
        state.progress = { completed: s.completed, total: s.total };
        state.pace = { at: now(), completed: s.completed };
      } else if (s.state === 'joining' || s.state === 'saving') {
        state.status = 'concatenating';
      }
    },
    /** A "generation-progress" payload; only the run's own job moves the bar. */
    onProgress(p: JobProgress) {
      if (state.status !== 'generating' || p.jobDir !== state.jobDir) return;
      // Never backwards: a late event must not undo a later one.
      if (p.completed < state.progress.completed && p.total === state.progress.total) return;
      state.progress = { completed: p.completed, total: p.total };
    },
    /** A stopped voice-over found on disk (after a restart) to offer for resuming. */
    offerResume(job: ResumeRecord & { completed: number; total: number }) {
      if (isBusy(state.status) || state.status === 'done' || state.resume) return;
      state.resume = { jobDir: job.jobDir, voice: job.voice, rate: job.rate, pitch: job.pitch, volume: job.volume };
      state.jobDir = job.jobDir;
      state.progress = { completed: job.completed, total: job.total };
      state.status = 'cancelled';
    },
    async saveAs(defaultOutputFolder: string | null): Promise<void> {
      const src = state.outputPath;
      if (!src) return;
      const dest = await saveCopy(
        src,
        saveDefaultPath(defaultOutputFolder, `${state.fileStem}.mp3`),
        { name: 'MP3 Audio', extensions: ['mp3'] },
        'Save failed: ',
      );
      if (dest) {
        state.savedMp3 = dest;
        options.onSaved?.(src, dest);
      }
    },
    /** "Save as…" for one of the chapter files or their playlist, under its own name. */
    async saveChapterFile(src: string, defaultOutputFolder: string | null): Promise<void> {
      if (!state.chapterFiles.includes(src) && src !== state.playlistPath) return;
      const name = src.slice(src.lastIndexOf('/') + 1);
      const filter = /\.m3u8?$/i.test(name)
        ? { name: 'Playlist', extensions: ['m3u'] }
        : { name: 'MP3 Audio', extensions: ['mp3'] };
      await saveCopy(src, saveDefaultPath(defaultOutputFolder, name), filter, 'Save failed: ');
    },
    async saveSubtitles(kind: 'srt' | 'vtt', defaultOutputFolder: string | null): Promise<void> {
      const src = kind === 'srt' ? state.srtPath : state.vttPath;
      if (!state.subtitlesAvailable || !src) return;
      const start = subtitleDefaultPath(kind, state.savedMp3, defaultOutputFolder, state.fileStem);
      await saveCopy(src, start, SUBTITLE_FILTERS[kind], 'Subtitle save failed: ');
    },
    /**
     * The script was edited or replaced: a finished result or an error
     * belongs to the old text and goes (the result stays in Recent). A
     * stopped job keeps its Resume offer, which speaks the text it began
     * with, beside "Start over", which speaks the new one.
     */
    scriptEdited() {
      if (state.status === 'done' || (state.status === 'error' && !state.resume)) {
        reset();
      } else if (state.status === 'error') {
        state.error = null;
        state.status = 'cancelled';
      }
      state.refusal = null;
      state.reachRefusal = null;
    },
    /** "New": back to the start; script, voice and settings are the stores'. */
    reset,
  };
}

export type StudioRun = ReturnType<typeof createStudioRun>;
