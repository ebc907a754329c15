import type { VoiceEntry } from '../stores/types';
import { displayName, languageName, languageWithScript, nativeNames, regionName } from './display';
import { speaksOffline } from './offline';

export interface FilterState {
  search: string;
  language: string;
  country: string;
  gender: string;
  /** Only voices the offline engine can speak. */
  worksOffline?: boolean;
}

/** Sorts unique values with the user's locale collation. */
export function collatedUnique(values: Iterable<string>): string[] {
  const collator = new Intl.Collator();
  return [...new Set(values)].sort(collator.compare);
}

// Records are never changed in place, so each one's search text is made once.
const searchTexts = new WeakMap<VoiceEntry, string>();

/**
 * The text a search looks into: display name, short name, full name, and the
 * language and region names in English and in the language itself, so
 * "english" and "Deutsch" both find voices.
 */
export function searchText(voice: VoiceEntry): string {
  let text = searchTexts.get(voice);
  if (text === undefined) {
    const places = [languageWithScript(voice.locale), regionName(voice.locale) ?? '', nativeNames(voice.locale)];
    text = `${displayName(voice.shortName)} ${voice.shortName} ${voice.name} ${places.join(' ')}`.toLowerCase();
    searchTexts.set(voice, text);
  }
  return text;
}

/** Applies a filter state to a voice list, keeping list order. */
export function filterVoices(voices: readonly VoiceEntry[], state: FilterState): VoiceEntry[] {
  const query = state.search.trim().toLowerCase();
  return voices.filter(
    (v) =>
      (state.language === '' || languageName(v.locale) === state.language) &&
      (state.country === '' || regionName(v.locale) === state.country) &&
      (state.gender === '' || v.gender === state.gender) &&
      (!state.worksOffline || speaksOffline(v.locale)) &&
      (query === '' || searchText(v).includes(query)),
  );
}

export function languageChoices(voices: readonly VoiceEntry[]): string[] {
  return collatedUnique(voices.map((v) => languageName(v.locale)));
}

export function countryChoices(voices: readonly VoiceEntry[], language: string): string[] {
  const names: string[] = [];
  for (const v of voices) {
    if (language !== '' && languageName(v.locale) !== language) continue;
    const region = regionName(v.locale);
    if (region !== null) names.push(region);
  }
  return collatedUnique(names);
}

export function genderChoices(voices: readonly VoiceEntry[], language: string, country: string): string[] {
  const genders: string[] = [];
  for (const v of voices) {
    if (language !== '' && languageName(v.locale) !== language) continue;
    if (country !== '' && regionName(v.locale) !== country) continue;
    if (v.gender) genders.push(v.gender);
  }
  return collatedUnique(genders);
}

/**
 * One place's filter over a voice list (the list is read through the given
 * function, so a refreshed list is picked up). Choosing a language clears
 * the country and gender; choosing a country clears the gender.
 */
export class VoiceFilter {
  #search = $state('');
  #language = $state('');
  #country = $state('');
  #gender = $state('');
  #worksOffline = $state(false);
  // Read lazily by the derived lists below, after the constructor has run.
  readonly #voices: () => readonly VoiceEntry[] = () => [];

  constructor(voices: () => readonly VoiceEntry[]) {
    this.#voices = voices;
  }

  // Accessors keep the clearing rules even for `bind:value={filter.language}`.
  get search(): string {
    return this.#search;
  }
  set search(value: string) {
    this.#search = value;
  }
  get language(): string {
    return this.#language;
  }
  set language(value: string) {
    this.#language = value;
    this.#country = '';
    this.#gender = '';
  }
  get country(): string {
    return this.#country;
  }
  set country(value: string) {
    this.#country = value;
    this.#gender = '';
  }
  get gender(): string {
    return this.#gender;
  }
  set gender(value: string) {
    this.#gender = value;
  }
  get worksOffline(): boolean {
    return this.#worksOffline;
  }
  set worksOffline(value: boolean) {
    this.#worksOffline = value;
  }

  readonly languages: string[] = $derived(languageChoices(this.#voices()));
  readonly countries: string[] = $derived(countryChoices(this.#voices(), this.#language));
  readonly genders: string[] = $derived(genderChoices(this.#voices(), this.#language, this.#country));
  readonly filtered: VoiceEntry[] = $derived(
    filterVoices(this.#voices(), {
      search: this.#search,
      language: this.#language,
      country: this.#country,
      gender: this.#gender,
      worksOffline: this.#worksOffline,
    }),
  );
  readonly isFiltered: boolean = $derived(
    this.#search !== '' || this.#language !== '' || this.#country !== '' || this.#gender !== '' || this.#worksOffline,
  );

  /** Sets any subset of the four fields (language first, then country, so both can be given). */
  set(partial: Partial<FilterState>): void {
    if (partial.language !== undefined) this.language = partial.language;
    if (partial.country !== undefined) this.country = partial.country;
    if (partial.gender !== undefined) this.gender = partial.gender;
    if (partial.search !== undefined) this.search = partial.search;
    if (partial.worksOffline !== undefined) this.worksOffline = partial.worksOffline;
  }

  reset(): void {
    this.#search = '';
    this.#language = '';
    this.#country = '';
    this.#gender = '';
    this.#worksOffline = false;
  }
}
