import type { VoiceEntry } from '../../stores';
import { displayName, languageName, ONLINE_ONLY_LABEL, regionName, scriptName, speaksOffline } from '../../voices';

/** "Aria — English (United States) · Female", and " · online only" for a voice the offline engine lacks. */
export function voiceOptionLabel(voice: VoiceEntry): string {
  const region = regionName(voice.locale);
  const details = [scriptName(voice.locale), region].filter((d) => d !== null);
  const language = languageName(voice.locale);
  const place = details.length === 0 ? language : `${language} (${details.join(', ')})`;
  const label = `${displayName(voice.shortName)} — ${place} · ${voice.gender}`;
  return speaksOffline(voice.locale) ? label : `${label} · ${ONLINE_ONLY_LABEL}`;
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
