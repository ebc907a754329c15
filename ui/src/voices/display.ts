import type { VoiceEntry } from '../stores/types';

/** "en-US-AndrewMultilingualNeural" -> "Andrew (Multilingual)". */
export function displayName(shortName: string): string {
  const parts = shortName.split('-');
  let base = parts.length >= 3 ? parts.slice(2).join('-') : shortName;
  base = base.replace(/neural$/i, '');
  const multilingual = /multilingual/i.test(base);
  if (multilingual) base = base.replace(/multilingual/i, '');
  base = base.replace(/([a-z])(?=[A-Z])/g, '$1 ').trim();
  if (multilingual) return `${base} (Multilingual)`;
  return base === '' ? shortName : base;
}

export function voiceDisplayName(voice: Pick<VoiceEntry, 'shortName'>): string {
  return displayName(voice.shortName);
}

/** The locale's language code: everything before the first hyphen. */
export function languageCode(locale: string): string {
  const hyphen = locale.indexOf('-');
  return hyphen < 0 ? locale : locale.slice(0, hyphen);
}

/** The second hyphen-separated part, or null. */
function secondPart(locale: string): string | null {
  const parts = locale.split('-');
  return parts.length >= 2 ? parts[1] : null;
}

let languageNames: Intl.DisplayNames | null | undefined;
let regionNames: Intl.DisplayNames | null | undefined;

function namer(type: 'language' | 'region'): Intl.DisplayNames | null {
  try {
    return new Intl.DisplayNames(['en'], { type, fallback: 'none' });
  } catch {
    return null;
  }
}

// Keyed by the whole locale: filtering asks for every voice's names on each
// keystroke, and the lookups themselves are slow.
const languageCache = new Map<string, string>();
const regionCache = new Map<string, string | null>();

/** English name of the locale's language ("af-ZA" -> "Afrikaans"); the code when unknown. */
export function languageName(locale: string): string {
  const cached = languageCache.get(locale);
  if (cached !== undefined) return cached;
  const code = languageCode(locale);
  if (languageNames === undefined) languageNames = namer('language');
  let name = code;
  try {
    name = (code !== '' && languageNames?.of(code)) || code;
  } catch {
    name = code;
  }
  languageCache.set(locale, name);
  return name;
}

/**
 * English name of the locale's region ("af-ZA" -> "South Africa"); the part
 * as written when it is no region code (the script parts "Cans", "Latn");
 * null when the locale has no second part.
 */
export function regionName(locale: string): string | null {
  const cached = regionCache.get(locale);
  if (cached !== undefined) return cached;
  const part = secondPart(locale);
  if (part === null) {
    regionCache.set(locale, null);
    return null;
  }
  if (regionNames === undefined) regionNames = namer('region');
  let name = part;
  try {
    name = (part !== '' && regionNames?.of(part.toUpperCase())) || part;
  } catch {
    name = part;
  }
  regionCache.set(locale, name);
  return name;
}

export const GLOBE = '\u{1F310}';

/** Flag emoji of the locale's region, or the globe when its second part is no two-letter code. */
export function flag(locale: string): string {
  const part = secondPart(locale);
  if (part === null || part.length !== 2) return GLOBE;
  const base = 0x1f1e6;
  const a = 'A'.charCodeAt(0);
  return String.fromCodePoint(
    ...[...part.toUpperCase()].map((c) => base + (c.charCodeAt(0) - a)),
  );
}

/** "English · United States" (language, then region when there is one). */
export function localeLine(locale: string): string {
  const region = regionName(locale);
  return region === null ? languageName(locale) : `${languageName(locale)} · ${region}`;
}
