// The podcast run on the result step: generate, follow progress, cancel,
// download. The bridge is passed in so the flow can be driven by a stub.

import type { PodcastState } from '../../stores';
import { defaultSavePath } from './fileName';
import { buildPodcastRequest } from './request';
import type { JobProgress } from '../../lib/jobEvents';
import type { PaceMark } from '../../lib/format';
import type { JobState } from '../studio/run';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface PodcastBridge {
  invoke<T>(cmd: string, args?: object): Promise<T>;
  fileUrl(path: string): string;
  saveDialog(defaultPath: string, filters: FileFilter[]): Promise<string | null>;
}

export type PodcastStatus = 'idle' | 'generating' | 'done' | 'cancelled' | 'error';

export interface PodcastProgress {
  completed: number;
  total: number;
}

export interface PodcastResult {
  jobDir: string;
  outputPath: string;
  segmentPaths: string[];
  completed: number;
  total: number;
  cancelled: boolean;
  failed: boolean;
  error: string | null;
  /** The name a save proposes, without extension: the podcast's title. */
  suggestedName?: string;
  /** Which voices spoke: the online service's or the built-in offline ones. */
  voiceSource?: 'online' | 'offline' | null;
}

export const FAILED_FALLBACK = 'Podcast generation failed.';
export const BUSY_REFUSAL = 'A podcast is already being generated. Wait for it to finish or cancel it first.';
/** How long "Saved to …" stays after a download. */
export const SAVED_NOTICE_MS = 5000;

export interface PodcastRunOptions {
  now?: () => number;
  /** Called with each finished podcast (the core has listed it among the recent ones). */
  onFinished?: (finished: { outputPath: string; name: string; voices: string[] }) => void;
  /** Called after the podcast was saved somewhere, so its recent entry can say where. */
  onSaved?: (outputPath: string, savedPath: string) => void;
}
export const MP3_FILTER: FileFilter[] = [{ name: 'MP3 Audio', extensions: ['mp3'] }];

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** A URL that fetches the file afresh even when an older one had the same path. */
function freshUrl(url: string, now: number): string {
  return url + (url.includes('?') ? '&' : '?') + 't=' + now;
}

export class PodcastRun {
  status = $state<PodcastStatus>('idle');
  progress = $state<PodcastProgress>({ completed: 0, total: 0 });
  /** Where the time estimate measures the pace from. */
  pace = $state<PaceMark | null>(null);
  outputUrl = $state<string | null>(null);
  outputPath = $state<string | null>(null);
  /** The finished podcast was spoken by the built-in offline voices. */
  spokenOffline = $state(false);
  /** The name a save proposes for the finished podcast, without extension. */
  fileStem = $state('podcast');
  error = $state<string | null>(null);
  /** The podcast folder of the run under way, once known; its events alone move the bar. */
  jobDir = $state<string | null>(null);
  /** Why the last start was refused, or none. */
  refusal = $state<string | null>(null);
  /** "Saved to <path>" after a download, for a few seconds. */
  savedNotice = $state<string | null>(null);

  #bridge: PodcastBridge;
  #now: () => number;
  #options: PodcastRunOptions;
  #noticeTimer: ReturnType<typeof setTimeout> | null = null;
  // Each start gets a number, so a reset during a run keeps its answer off screen.
  #run = 0;

  constructor(bridge: PodcastBridge, nowOrOptions: (() => number) | PodcastRunOptions = {}) {
    this.#bridge = bridge;
    this.#options = typeof nowOrOptions === 'function' ? { now: nowOrOptions } : nowOrOptions;
    this.#now = this.#options.now ?? Date.now;
  }

  /**
   * Whether a start would be refused, as the line to show; null when free.
   * Also records the line, so the page shows why nothing happened.
   */
  refuse(): string | null {
    const line = this.busy ? BUSY_REFUSAL : null;
    this.refusal = line;
    return line;
  }

  get busy(): boolean {
    return this.status === 'generating';
  }

  /** Sends the draft's spoken lines in one request and waits for the answer. */
  async start(draft: PodcastState): Promise<void> {
    if (this.refuse() !== null) return;
    const request = buildPodcastRequest(draft);
    const run = ++this.#run;
    this.jobDir = null;
    this.savedNotice = null;
    this.error = null;
    this.outputUrl = null;
    this.outputPath = null;
    this.spokenOffline = false;
    this.progress = { completed: 0, total: request.dialogues.length };
    this.pace = { at: this.#now(), completed: 0 };
    this.status = 'generating';
    try {
      const result = await this.#bridge.invoke<PodcastResult>('run_podcast', {
        request,
        name: draft.podcastName || null,
      });
      if (run !== this.#run) return;
      this.jobDir = result.jobDir;
      if (result.cancelled) {
        this.status = 'cancelled';
      } else if (result.failed) {
        this.error = result.error ?? FAILED_FALLBACK;
        this.status = 'error';
      } else {
        this.outputPath = result.outputPath;
        this.spokenOffline = result.voiceSource === 'offline';
        this.fileStem = result.suggestedName || 'podcast';
        this.outputUrl = freshUrl(this.#bridge.fileUrl(result.outputPath), this.#now());
        this.status = 'done';
        this.#options.onFinished?.({
          outputPath: result.outputPath,
          name: draft.podcastName,
          voices: [...new Set(draft.characters.map((c) => c.voiceId))],
        });
      }
    } catch (e) {
      if (run !== this.#run) return;
      this.error = errorText(e);
      this.status = 'error';
    }
  }

  /** A "job-state" payload: a fresh podcast names its folder when it starts. */
  onJobState(s: JobState): void {
    if (s.kind !== 'podcast' || this.status !== 'generating') return;
    if (this.jobDir === null && s.state === 'generating') this.jobDir = s.jobDir;
  }

  /** A "podcast-progress" payload; only the run's own podcast moves the bar. */
  onProgress(progress: JobProgress): void {
    if (this.status !== 'generating' || progress.jobDir !== this.jobDir) return;
    if (progress.completed < this.progress.completed) return;
    this.progress = { completed: progress.completed, total: progress.total };
  }

  /** Stops this podcast only; its answer and any failure are of no interest. */
  async cancel(): Promise<void> {
    try {
      if (this.jobDir) await this.#bridge.invoke('cancel_job', { jobDir: this.jobDir });
      else await this.#bridge.invoke('cancel_generation');
    } catch {
      // The run's own answer reports whether it stopped.
    }
  }

  /** Copies the finished podcast to a path the user chooses. */
  async download(defaultFolder: string | null): Promise<void> {
    const src = this.outputPath;
    if (src === null) return;
    // A new attempt replaces the message of an earlier failed one.
    this.error = null;
    try {
      const dest = await this.#bridge.saveDialog(
        defaultSavePath(`${this.fileStem}.mp3`, defaultFolder),
        MP3_FILTER,
      );
      if (dest === null) return;
      await this.#bridge.invoke('copy_file', { src, dest });
      this.#showSaved(dest);
      this.#options.onSaved?.(src, dest);
    } catch (e) {
      this.error = `Save failed: ${errorText(e)}`;
    }
  }

  #showSaved(path: string): void {
    this.savedNotice = `Saved to ${path}`;
    if (this.#noticeTimer !== null) clearTimeout(this.#noticeTimer);
    this.#noticeTimer = setTimeout(() => {
      this.#noticeTimer = null;
      this.savedNotice = null;
    }, SAVED_NOTICE_MS);
  }

  /** Back to idle: no progress, no output, no message. */
  reset(): void {
    this.#run++;
    this.jobDir = null;
    this.refusal = null;
    this.savedNotice = null;
    this.status = 'idle';
    this.progress = { completed: 0, total: 0 };
    this.pace = null;
    this.outputUrl = null;
    this.outputPath = null;
    this.spokenOffline = false;
    this.error = null;
  }
}
