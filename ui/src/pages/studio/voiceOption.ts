import type { VoiceEntry } from '../../stores';
import { displayName, languageName, regionName, scriptName } from '../../voices';

/** "Aria — English (United States) · Female" */
export function voiceOptionLabel(voice: VoiceEntry): string {
  const region = regionName(voice.locale);
  const details = [scriptName(voice.locale), region].filter((d) => d !== null);
  const language = languageName(voice.locale);
  const place = details.length === 0 ? language : `${language} (${details.join(', ')})`;
  return `${displayName(voice.shortName)} — ${place} · ${voice.gender}`;
}

/** The filtered voices, with the selected one kept first when the filter hides it. */
export function selectChoices(filtered: readonly VoiceEntry[], selected: VoiceEntry | null): readonly VoiceEntry[] {
  if (!selected || filtered.some((v) => v.shortName === selected.shortName)) return filtered;
  return [selected, ...filtered];
}

/** The voice the default-voice setting names, when none is selected yet. */
export function defaultVoice(
  selected: VoiceEntry | null,
  defaultShortName: string | null,
  voices: readonly VoiceEntry[],
): VoiceEntry | null {
  if (selected || !defaultShortName || voices.length === 0) return null;
  return voices.find((v) => v.shortName === defaultShortName) ?? null;
}
