// The podcast run on the result step: generate, follow progress, cancel,
// download. The bridge is passed in so the flow can be driven by a stub.

import type { PodcastState } from '../../stores';
import { defaultSavePath, podcastFileName } from './fileName';
import { buildPodcastRequest } from './request';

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
}

export const FAILED_FALLBACK = 'Podcast generation failed.';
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
  outputUrl = $state<string | null>(null);
  outputPath = $state<string | null>(null);
  error = $state<string | null>(null);

  #bridge: PodcastBridge;
  #now: () => number;
  // Each start gets a number, so a reset during a run keeps its answer off screen.
  #run = 0;

  constructor(bridge: PodcastBridge, now: () => number = Date.now) {
    this.#bridge = bridge;
    this.#now = now;
  }

  get busy(): boolean {
    return this.status === 'generating';
  }

  /** Sends the draft's spoken lines in one request and waits for the answer. */
  async start(draft: PodcastState): Promise<void> {
    const request = buildPodcastRequest(draft);
    const run = ++this.#run;
    this.error = null;
    this.outputUrl = null;
    this.outputPath = null;
    this.progress = { completed: 0, total: request.dialogues.length };
    this.status = 'generating';
    try {
      const result = await this.#bridge.invoke<PodcastResult>('generate_podcast', { request });
      if (run !== this.#run) return;
      if (result.cancelled) {
        this.status = 'cancelled';
      } else if (result.failed) {
        this.error = result.error ?? FAILED_FALLBACK;
        this.status = 'error';
      } else {
        this.outputPath = result.outputPath;
        this.outputUrl = freshUrl(this.#bridge.fileUrl(result.outputPath), this.#now());
        this.status = 'done';
      }
    } catch (e) {
      if (run !== this.#run) return;
      this.error = errorText(e);
      this.status = 'error';
    }
  }

  /** A "podcast-progress" payload; only a run under way moves the bar. */
  onProgress(progress: PodcastProgress): void {
    if (this.status !== 'generating') return;
    this.progress = { completed: progress.completed, total: progress.total };
  }

  /** Asks the core to stop; its answer and any failure are of no interest. */
  async cancel(): Promise<void> {
    try {
      await this.#bridge.invoke('cancel_generation');
    } catch {
      // The run's own answer reports whether it stopped.
    }
  }

  /** Copies the finished podcast to a path the user chooses. */
  async download(podcastName: string, defaultFolder: string | null): Promise<void> {
    const src = this.outputPath;
    if (src === null) return;
    try {
      const dest = await this.#bridge.saveDialog(
        defaultSavePath(podcastFileName(podcastName), defaultFolder),
        MP3_FILTER,
      );
      if (dest === null) return;
      this.error = null;
      await this.#bridge.invoke('copy_file', { src, dest });
    } catch (e) {
      this.error = `Save failed: ${errorText(e)}`;
    }
  }

  /** Back to idle: no progress, no output, no message. */
  reset(): void {
    this.#run++;
    this.status = 'idle';
    this.progress = { completed: 0, total: 0 };
    this.outputUrl = null;
    this.outputPath = null;
    this.error = null;
  }
}
