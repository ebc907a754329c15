import { app, setSelectedVoice } from './app.svelte';
import { settings } from './settings.svelte';
import { getVoices } from './voices.svelte';

/**
 * The Studio's voice when the app starts. One rule: a default voice, when
 * set and still offered, is selected at every start; a voice picked in the
 * Studio lasts until the app is closed. Without a default the last voice
 * used stays.
 */
export function selectVoiceForLaunch(): void {
  const wanted = settings.defaultVoiceShortName;
  if (!wanted || app.selectedVoice?.shortName === wanted) return;
  const voice = getVoices().find((v) => v.shortName === wanted);
  if (voice) setSelectedVoice(voice);
}
