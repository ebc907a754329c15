// How a voice looks, sorts, filters and sounds, shared by every page.
export {
  displayName,
  voiceDisplayName,
  languageCode,
  languageName,
  regionName,
  flag,
  localeLine,
  languageWithScript,
  scriptName,
  GLOBE,
} from './display';
export {
  VoiceFilter,
  filterVoices,
  languageChoices,
  countryChoices,
  genderChoices,
  collatedUnique,
  searchText,
  type FilterState,
} from './filter.svelte';
export { PreviewPlayer, usePreviewPlayer, type PreviewDeps } from './preview.svelte';
export { speaksOffline, offlineUnreadableScript, OFFLINE_VOICE_LABEL, ONLINE_ONLY_LABEL, WORKS_OFFLINE_LABEL } from './offline';
