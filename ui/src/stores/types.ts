/** One voice of the catalogue; `shortName` is what the engine takes. */
export interface VoiceEntry {
  name: string;
  shortName: string;
  gender: string;
  locale: string;
}

export interface VoiceSettings {
  rate: string;
  pitch: string;
  volume: string;
}

export interface AppState {
  selectedVoice: VoiceEntry | null;
  voiceSettings: VoiceSettings;
  script: string;
}

export type Theme = 'dark' | 'light';

export interface SettingsState {
  theme: Theme;
  defaultOutputFolder: string | null;
  defaultVoiceShortName: string | null;
  keepTempFiles: boolean;
  autoPruneCacheMB: number;
}

export interface VoicesState {
  voices: VoiceEntry[];
  fetchedAt: number | null;
}

export interface PodcastCharacter {
  name: string;
  voiceId: string;
}

/** A line imported from a script carries no `pitch` or `volume`; readers take 0. */
export interface PodcastDialogue {
  characterIndex: number;
  text: string;
  speed: number;
  pitch?: number;
  volume?: number;
}

export interface PodcastState {
  podcastName: string;
  characters: PodcastCharacter[];
  dialogues: PodcastDialogue[];
  gapMs: number;
}
