// The Studio's and the Podcast's runs live here, not in their pages: a run
// goes on when the user visits another page, and coming back shows it live,
// with its cancel button, and after it ends its result, Resume or failure.
// The two kinds share the core's one cancel request, so while one is going
// the other is refused rather than cancelled along with it.

import { fileUrl, invoke, listen, saveDialog } from '../bridge';
import type { JobProgress } from '../lib/jobEvents';
import { createStudioRun, initialRunState, isBusy } from './studio/run';
import { PodcastRun } from './podcast/generation.svelte';
import { recordRecent, recordSaved } from './recent.svelte';

export const PODCAST_GOING = 'A podcast is being generated. Wait for it to finish or cancel it on the Podcast page.';
export const VOICEOVER_GOING =
  'A voice-over is being generated. Wait for it to finish or cancel it in the Studio.';

const bridge = { invoke, fileUrl, saveDialog };

export const studioRunState = $state(initialRunState());

export const studioRun = createStudioRun(bridge, studioRunState, {
  otherRun: () => (podcastRun.busy ? PODCAST_GOING : null),
  onFinished: (f) => recordRecent({ kind: 'voiceover', outputPath: f.outputPath, voices: [f.voice], name: null, savedPath: f.savedFolder }),
  onSaved: recordSaved,
});

export const podcastRun = new PodcastRun(bridge, {
  otherRun: () => (isBusy(studioRunState.status) ? VOICEOVER_GOING : null),
  onFinished: (f) => recordRecent({ kind: 'podcast', outputPath: f.outputPath, voices: f.voices, name: f.name, savedPath: null }),
  onSaved: recordSaved,
});

let following = false;

/** Subscribes both runs to their progress events, once for the page's life. */
export function followRuns(): void {
  if (following) return;
  following = true;
  listen<JobProgress>('generation-progress', (p) => studioRun.onProgress(p));
  listen<JobProgress>('podcast-progress', (p) => podcastRun.onProgress(p));
}
