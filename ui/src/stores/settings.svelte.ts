import { persisted } from './persist.svelte';
import type { SettingsState, Theme } from './types';

export const SETTINGS_KEY = 'narrafon-settings';

export function settingsDefaults(): SettingsState {
  return {
    theme: 'dark',
    defaultOutputFolder: null,
    defaultVoiceShortName: null,
    keepTempFiles: false,
    autoPruneCacheMB: 500,
  };
}

const store = persisted(SETTINGS_KEY, settingsDefaults);

/** The user's preferences. */
export const settings: SettingsState = store.state;

export function setTheme(theme: Theme): void {
  settings.theme = theme;
  store.save();
}

export function setDefaultOutputFolder(folder: string | null): void {
  settings.defaultOutputFolder = folder;
  store.save();
}

export function setDefaultVoiceShortName(shortName: string | null): void {
  settings.defaultVoiceShortName = shortName;
  store.save();
}

export function setKeepTempFiles(keep: boolean): void {
  settings.keepTempFiles = keep;
  store.save();
}

export function setAutoPruneCacheMB(megabytes: number): void {
  settings.autoPruneCacheMB = megabytes;
  store.save();
}
