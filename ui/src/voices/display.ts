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

/** A four-letter script subtag ("Cans", "Latn") never names a region. */
function isScript(part: string): boolean {
  return /^[A-Za-z]{4}$/.test(part);
}

/** The script subtag right after the language, or null. */
function scriptPart(locale: string): string | null {
  const part = secondPart(locale);
  return part !== null && isScript(part) ? part : null;
}

/** The region subtag: the part after the language and any script, or null. */
function regionPart(locale: string): string | null {
  const parts = locale.split('-');
  const part = parts.length >= 2 && isScript(parts[1]) ? parts[2] : parts[1];
  return part === undefined || part === '' ? null : part;
}

// English names for the catalogue's rarer languages and its scripts: a
// browser built with trimmed locale data may lack them (Chromium has no
// name for Inuktitut), and then the bare code would show.
const LANGUAGE_NAMES: Record<string, string> = {
  fil: 'Filipino',
  ga: 'Irish',
  gl: 'Galician',
  iu: 'Inuktitut',
  jv: 'Javanese',
  km: 'Khmer',
  lo: 'Lao',
  mn: 'Mongolian',
  mt: 'Maltese',
  ps: 'Pashto',
  so: 'Somali',
  su: 'Sundanese',
  zu: 'Zulu',
};
const SCRIPT_NAMES: Record<string, string> = {
  Cans: 'Syllabics',
  Latn: 'Latin',
};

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
  let name = LANGUAGE_NAMES[code.toLowerCase()] ?? code;
  try {
    if (!(code.toLowerCase() in LANGUAGE_NAMES)) name = (code !== '' && languageNames?.of(code)) || code;
  } catch {
    name = code;
  }
  languageCache.set(locale, name);
  return name;
}

/**
 * English name of the locale's region ("af-ZA" -> "South Africa",
 * "iu-Cans-CA" -> "Canada"); the part as written when it is no region code;
 * null when the locale names no region. A script part is never a region.
 */
export function regionName(locale: string): string | null {
  const cached = regionCache.get(locale);
  if (cached !== undefined) return cached;
  const part = regionPart(locale);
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

// The same gap for names in the language itself: Chromium's trimmed data
// answers "Welsh" for Welsh in Welsh, so "Cymraeg" would find nothing.
const OWN_LANGUAGE_NAMES: Record<string, string> = {
  cy: 'Cymraeg',
  ga: 'Gaeilge',
  gl: 'galego',
  is: 'íslenska',
  iu: 'ᐃᓄᒃᑎᑐᑦ Inuktitut',
  jv: 'Jawa',
  ka: 'ქართული',
  km: 'ខ្មែរ',
  lo: 'ລາວ',
  mk: 'македонски',
  mn: 'монгол',
  mt: 'Malti',
  my: 'မြန်မာ',
  ne: 'नेपाली',
  ps: 'پښتو',
  si: 'සිංහල',
  so: 'Soomaali',
  sq: 'shqip',
  su: 'Basa Sunda',
  zu: 'isiZulu',
};

const nativeCache = new Map<string, string>();

/**
 * The locale's language and region in that language itself ("de-DE" ->
 * "Deutsch Deutschland"), for searching; empty when the browser lacks them.
 */
export function nativeNames(locale: string): string {
  const cached = nativeCache.get(locale);
  if (cached !== undefined) return cached;
  const code = languageCode(locale);
  const region = regionPart(locale);
  const names: string[] = [];
  const known = OWN_LANGUAGE_NAMES[code.toLowerCase()];
  if (known) names.push(known);
  try {
    const own = new Intl.DisplayNames([code], { type: 'language', fallback: 'none' }).of(code);
    if (own && own !== known) names.push(own);
    if (region !== null && /^[A-Za-z]{2}$|^\d{3}$/.test(region)) {
      const place = new Intl.DisplayNames([code], { type: 'region', fallback: 'none' }).of(region.toUpperCase());
      if (place) names.push(place);
    }
  } catch {
    // an unknown code has no native names
  }
  const text = names.join(' ');
  nativeCache.set(locale, text);
  return text;
}

export const GLOBE = '\u{1F310}';

/** English name of the locale's script ("iu-Cans-CA" -> "Syllabics"), or null. */
export function scriptName(locale: string): string | null {
  const part = scriptPart(locale);
  if (part === null) return null;
  const key = part[0].toUpperCase() + part.slice(1).toLowerCase();
  return SCRIPT_NAMES[key] ?? part;
}

/** Flag emoji of the locale's region, or the globe when it names no two-letter region. */
export function flag(locale: string): string {
  const part = regionPart(locale);
  if (part === null || part.length !== 2) return GLOBE;
  const base = 0x1f1e6;
  const a = 'A'.charCodeAt(0);
  return String.fromCodePoint(
    ...[...part.toUpperCase()].map((c) => base + (c.charCodeAt(0) - a)),
  );
}

/** The language with its script when the locale names one: "Inuktitut (Syllabics)". */
export function languageWithScript(locale: string): string {
  const script = scriptName(locale);
  return script === null ? languageName(locale) : `${languageName(locale)} (${script})`;
}

/** "English · United States" (language, then region when there is one). */
export function localeLine(locale: string): string {
  const region = regionName(locale);
  const language = languageWithScript(locale);
  return region === null ? language : `${language} · ${region}`;
}
