// The page's persisted state. Each store's live object is reactive: read its
// fields in components (or $derived) and they redraw when a setter runs.
export type * from './types';
export { BUILTIN_VOICES } from './builtinVoices';
export { app, setSelectedVoice, setVoiceSettings, setScript } from './app.svelte';
export { selectVoiceForLaunch } from './launch';
export {
  settings,
  setTheme,
  setDefaultOutputFolder,
  setDefaultVoiceShortName,
  setKeepTempFiles,
  setAutoPruneCacheMB,
} from './settings.svelte';
export { voiceStore, setVoices, getVoices } from './voices.svelte';
export {
  engineSettings,
  loadEngineSettings,
  setVoiceSource,
  setSimultaneousRequests,
  MAX_SIMULTANEOUS_REQUESTS,
  offlineBannerText,
  VOICE_SOURCE_CHOICES,
  type VoiceSource,
  setLoudness,
  LOUDNESS_CHOICES,
  type Loudness,
  setParagraphPauseMs,
  PARAGRAPH_PAUSE_CHOICES,
  pauseLabel,
  setChapterSetting,
} from './engineSettings.svelte';
export {
  podcast,
  castName,
  setPodcastName,
  setGapMs,
  setCharacterCount,
  updateCharacter,
  addDialogue,
  removeDialogue,
  updateDialogue,
  setDialogues,
  resetPodcast,
} from './podcast.svelte';
