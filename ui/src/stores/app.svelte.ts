import { persisted } from './persist.svelte';
import type { AppState, VoiceEntry, VoiceSettings } from './types';

export const APP_KEY = 'narrafon-app';

export function appDefaults(): AppState {
  return {
    selectedVoice: null,
    voiceSettings: { rate: '+0%', pitch: '+0Hz', volume: '+0%' },
    script: '',
  };
}

const store = persisted(APP_KEY, appDefaults);

/** The Studio's working state: chosen voice, speaking settings, script. */
export const app: AppState = store.state;

export function setSelectedVoice(voice: VoiceEntry | null): void {
  app.selectedVoice = voice ? { name: voice.name, shortName: voice.shortName, gender: voice.gender, locale: voice.locale } : null;
  store.save();
}

export function setVoiceSettings(partial: Partial<VoiceSettings>): void {
  app.voiceSettings = { ...app.voiceSettings, ...partial };
  store.save();
}

export function setScript(text: string): void {
  app.script = text;
  store.save();
}
