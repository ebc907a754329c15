// Languages the offline engine has no voice for: their voices speak only
// through the online service. The engine's test checks this list against
// what the engine really does, so the two cannot drift apart.
import noOfflineVoice from '../../../data/no_offline_voice.json';
import { languageCode } from './display';

const ONLINE_ONLY = new Set<string>(noOfflineVoice);

export const ONLINE_ONLY_LABEL = 'online only';

/** Whether the offline engine can speak a voice of this locale. */
export function speaksOffline(locale: string): boolean {
  return !ONLINE_ONLY.has(languageCode(locale).toLowerCase());
}
