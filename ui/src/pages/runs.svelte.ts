// The Studio's and the Podcast's runs live here, not in their pages: a run
// goes on when the user visits another page, and coming back shows it live,
// with its cancel button, and after it ends its result, Resume or failure.
// A voice-over and a podcast run side by side, each with its own cancel.

import { fileUrl, invoke, listen, saveDialog } from '../bridge';
import type { JobProgress } from '../lib/jobEvents';
import { createStudioRun, initialRunState, type JobState, type ResumeRecord } from './studio/run';
import { PodcastRun } from './podcast/generation.svelte';
import { loadRecent, recordSaved } from './recent.svelte';

const bridge = { invoke, fileUrl, saveDialog };

export const studioRunState = $state(initialRunState());

// The core lists each finished job among the recent ones; the list is read again.
export const studioRun = createStudioRun(bridge, studioRunState, {
  onFinished: () => void loadRecent(),
  onSaved: recordSaved,
});

export const podcastRun = new PodcastRun(bridge, {
  onFinished: () => void loadRecent(),
  onSaved: recordSaved,
});

let following = false;

interface ListedJob extends ResumeRecord {
  kind: 'voiceover' | 'podcast';
  running: boolean;
  completed: number;
  total: number;
}

/** A voice-over stopped before the window closed is offered for resuming. */
async function offerStoppedJob(): Promise<void> {
  try {
    const jobs = await invoke<ListedJob[]>('list_jobs');
    const stopped = jobs.find((j) => j.kind === 'voiceover' && !j.running && j.completed < j.total);
    if (stopped) studioRun.offerResume(stopped);
  } catch {
    // nothing to offer
  }
}

/** Subscribes both runs to their events, once for the page's life. */
export function followRuns(): void {
  if (following) return;
  following = true;
  listen<JobProgress>('generation-progress', (p) => studioRun.onProgress(p));
  listen<JobProgress>('podcast-progress', (p) => podcastRun.onProgress(p));
  listen<JobState>('job-state', (s) => {
    studioRun.onJobState(s);
    podcastRun.onJobState(s);
  });
  void offerStoppedJob();
}
