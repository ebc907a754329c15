// Languages the offline engine has no voice for: their voices speak only
// through the online service. The engine's test checks this list against
// what the engine really does, so the two cannot drift apart.
import noOfflineVoice from '../../../data/no_offline_voice.json';
import offlineScripts from '../../../data/offline_scripts.json';
import { languageCode } from './display';

const ONLINE_ONLY = new Set<string>(noOfflineVoice);

export const ONLINE_ONLY_LABEL = 'online only';

/** Whether the offline engine can speak a voice of this locale. */
export function speaksOffline(locale: string): boolean {
  return !ONLINE_ONLY.has(languageCode(locale).toLowerCase());
}

export const WORKS_OFFLINE_LABEL = 'works offline';
/** Beside a voice while the engine speaks with the built-in offline voices. */
export const OFFLINE_VOICE_LABEL = 'offline voice';

/**
 * The script the offline voice of this locale reads as character names
 * ("kanji"), or null; the core refuses such text offline, this only names it.
 */
export function offlineUnreadableScript(locale: string): string | null {
  const lower = locale.toLowerCase();
  for (const entry of offlineScripts) {
    for (const key of entry.locales) {
      const k = key.toLowerCase();
      if (lower === k || lower.startsWith(`${k}-`)) return entry.script;
    }
  }
  return null;
}
