// What "Resume" continues with. A resumed job keeps the voice and settings it
// started with, whatever the page shows now, so the button says which.

import type { VoiceEntry, VoiceSettings } from '../../stores';
import { displayName, languageName } from '../../voices';
import { readSetting } from './settingText';
import type { ResumeRecord } from './run';

/** "Aria — English": the voice's display name and its language. */
export function voiceLabel(shortName: string, voices: readonly VoiceEntry[]): string {
  const entry = voices.find((v) => v.shortName === shortName);
  // A voice no longer listed still names its language in its short name.
  const locale = entry?.locale ?? shortName.split('-').slice(0, 2).join('-');
  return `${displayName(shortName)} — ${languageName(locale)}`;
}

/** "Speed +25% · Pitch -10Hz · Volume +0%", or null when all three are neutral. */
export function settingsLine(s: VoiceSettings): string | null {
  if (readSetting(s.rate) === 0 && readSetting(s.pitch) === 0 && readSetting(s.volume) === 0) return null;
  return `Speed ${s.rate} · Pitch ${s.pitch} · Volume ${s.volume}`;
}

/** Whether the page's voice or settings are no longer those of the job to resume. */
export function differsFromRecord(
  record: ResumeRecord,
  voice: { shortName: string } | null,
  settings: VoiceSettings,
): boolean {
  if (voice === null) return false; // nothing else to start over with
  return (
    voice.shortName !== record.voice ||
    readSetting(settings.rate) !== readSetting(record.rate) ||
    readSetting(settings.pitch) !== readSetting(record.pitch) ||
    readSetting(settings.volume) !== readSetting(record.volume)
  );
}
