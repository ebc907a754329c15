import { describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { BUILTIN_VOICES } from '../stores/builtinVoices';
import noOfflineVoice from '../../../data/no_offline_voice.json';
import type { VoiceEntry } from '../stores/types';
import {
  VoiceFilter,
  displayName,
  filterVoices,
  flag,
  languageName,
  localeLine,
  regionName,
} from './index';

const voice = (shortName: string): VoiceEntry => {
  const found = BUILTIN_VOICES.find((v) => v.shortName === shortName);
  if (!found) throw new Error(`no ${shortName}`);
  return found;
};

describe('display names', () => {
  it.each([
    ['en-US-AriaNeural', 'Aria'],
    ['en-US-AndrewMultilingualNeural', 'Andrew (Multilingual)'],
    ['zh-HK-HiuGaaiNeural', 'Hiu Gaai'],
    ['en-IN-NeerjaExpressiveNeural', 'Neerja Expressive'],
    ['zh-CN-liaoning-XiaobeiNeural', 'liaoning-Xiaobei'],
    ['iu-Cans-CA-SiqiniqNeural', 'CA-Siqiniq'],
    ['ko-KR-InJoonNeural', 'In Joon'],
    ['xx-YY-Neural', 'xx-YY-Neural'],
    ['Plain', 'Plain'],
    ['de-DE-florianmultilingualneural', 'florian (Multilingual)'],
  ])('%s -> %s', (shortName, expected) => {
    expect(displayName(shortName)).toBe(expected);
  });
});

// A browser with trimmed locale data: no name for anything.
class Bare {
  of() {
    return undefined;
  }
}

describe('language, region and flag', () => {
  it.each([
    ['af-ZA', 'Afrikaans', 'South Africa', '🇿🇦'],
    ['fil-PH', 'Filipino', 'Philippines', '🇵🇭'],
    ['nb-NO', 'Norwegian Bokmål', 'Norway', '🇳🇴'],
    ['zh-CN-liaoning', 'Chinese', 'China', '🇨🇳'],
    ['en-US', 'English', 'United States', '🇺🇸'],
    // A script part is never a region: the region follows it.
    ['iu-Cans-CA', 'Inuktitut', 'Canada', '🇨🇦', 'Inuktitut (Syllabics) · Canada'],
    ['iu-Latn-CA', 'Inuktitut', 'Canada', '🇨🇦', 'Inuktitut (Latin) · Canada'],
    ['sr-Latn', 'Serbian', null, '🌐', 'Serbian (Latin)'],
    ['en', 'English', null, '🌐', 'English'],
    ['qqq1-ZZ9', 'qqq1', 'ZZ9', '🌐', 'qqq1 · ZZ9'],
  ])('%s', (locale, language, region, emoji, line = `${language} · ${region}`) => {
    // Twice: the second answer comes from the cache.
    for (let i = 0; i < 2; i++) {
      expect(languageName(locale)).toBe(language);
      expect(regionName(locale)).toBe(region);
    }
    expect(flag(locale)).toBe(emoji);
    expect(localeLine(locale)).toBe(line);
  });

  it('names the rarer catalogue languages even where the browser has no name for them', () => {
    const real = Intl.DisplayNames;
    vi.resetModules();
    (Intl as { DisplayNames: unknown }).DisplayNames = Bare;
    return import('./display')
      .then((fresh) => {
        expect(fresh.languageName('iu-Cans-CA')).toBe('Inuktitut');
        expect(fresh.languageName('fil-PH')).toBe('Filipino');
        expect(fresh.languageName('zu-ZA')).toBe('Zulu');
        expect(fresh.regionName('iu-Latn-CA')).toBe('CA');
      })
      .finally(() => {
        (Intl as { DisplayNames: unknown }).DisplayNames = real;
      });
  });
});

describe('filter model', () => {
  const all = () => BUILTIN_VOICES;

  it('offers every language once, sorted, and narrows countries and genders', () => {
    const f = new VoiceFilter(all);
    expect(f.languages).toHaveLength(75);
    expect(f.languages[0]).toBe('Afrikaans');
    expect(f.isFiltered).toBe(false);
    expect(f.filtered).toHaveLength(322);
    expect(f.countries).toContain('Canada');
    expect(f.countries).not.toContain('Cans');
    expect(f.countries).not.toContain('Latn');

    f.set({ language: 'English' });
    expect(f.countries).toEqual([...f.countries].sort(new Intl.Collator().compare));
    expect(f.countries).toContain('United States');
    expect(f.countries).not.toContain('Germany');
    f.set({ country: 'United States', gender: 'Male' });
    expect(f.genders).toEqual(['Female', 'Male']);
    expect(f.filtered.every((v) => v.locale === 'en-US' && v.gender === 'Male')).toBe(true);
    expect(f.isFiltered).toBe(true);
  });

  it('clears country and gender on a language choice, gender on a country choice', () => {
    const f = new VoiceFilter(all);
    f.set({ language: 'English', country: 'India', gender: 'Female', search: 'n' });
    expect([f.language, f.country, f.gender, f.search]).toEqual(['English', 'India', 'Female', 'n']);
    f.language = 'English';
    expect([f.country, f.gender, f.search]).toEqual(['', '', 'n']);
    f.set({ country: 'India', gender: 'Male' });
    f.set({ country: 'Kenya' });
    expect([f.country, f.gender]).toEqual(['Kenya', '']);
    f.set({ search: 'x' });
    f.set({ gender: 'Female' });
    expect([f.language, f.country, f.gender, f.search]).toEqual(['English', 'Kenya', 'Female', 'x']);
    f.reset();
    expect(f.isFiltered).toBe(false);
    expect(f.filtered).toHaveLength(322);
  });

  it('"Works offline" keeps the voices of languages the offline engine speaks, and Reset clears it', () => {
    const noOffline = new Set<string>(noOfflineVoice);
    const speaking = BUILTIN_VOICES.filter((v) => !noOffline.has(v.locale.split('-')[0]));
    const f = new VoiceFilter(() => BUILTIN_VOICES);
    f.set({ worksOffline: true, search: 'khmer' });
    flushSync();
    expect(f.filtered).toEqual([]);
    f.set({ search: '' });
    flushSync();
    expect(f.filtered).toEqual(speaking);
    expect(f.isFiltered).toBe(true);
    f.reset();
    flushSync();
    expect([f.worksOffline, f.filtered.length]).toEqual([false, BUILTIN_VOICES.length]);
  });

  it('searches display name, short name and full name in any letter case', () => {
    const state = { language: '', country: '', gender: '' };
    expect(filterVoices(BUILTIN_VOICES, { ...state, search: ' MULTILINGUAL ' })).toHaveLength(12);
    expect(filterVoices(BUILTIN_VOICES, { ...state, search: 'neural' })).toHaveLength(322);
    expect(filterVoices(BUILTIN_VOICES, { ...state, search: 'hiu gaai' }).map((v) => v.shortName)).toEqual([
      'zh-HK-HiuGaaiNeural',
    ]);
    expect(filterVoices(BUILTIN_VOICES, { ...state, search: 'server speech' })).toHaveLength(322);
  });

  it('searches language and region names, in English and in the language itself', () => {
    const state = { language: '', country: '', gender: '' };
    const locales = (search: string) => filterVoices(BUILTIN_VOICES, { ...state, search }).map((v) => v.locale);
    const english = BUILTIN_VOICES.filter((v) => v.locale.startsWith('en-')).length;
    expect(locales('english')).toHaveLength(english);
    expect(locales('english').every((l) => l.startsWith('en-'))).toBe(true);
    expect(new Set(locales('Deutsch'))).toEqual(new Set(['de-AT', 'de-CH', 'de-DE']));
    expect(new Set(locales('österreich'))).toEqual(new Set(['de-AT']));
    expect(new Set(locales('kenya'))).toEqual(new Set(['en-KE', 'sw-KE']));
    expect(new Set(locales('inuktitut'))).toEqual(new Set(['iu-Cans-CA', 'iu-Latn-CA']));
    // Names a browser's trimmed locale data lacks still find their voices.
    for (const [own, locale] of [['Cymraeg', 'cy-GB'], ['Gaeilge', 'ga-IE'], ['íslenska', 'is-IS'], ['isiZulu', 'zu-ZA']]) {
      expect(new Set(locales(own))).toEqual(new Set([locale]));
    }
  });

  it('follows a list that changes', () => {
    let list: VoiceEntry[] = [voice('en-US-AriaNeural')];
    const holder = $state({ list });
    const f = new VoiceFilter(() => holder.list);
    expect(f.filtered).toHaveLength(1);
    list = [voice('en-US-AriaNeural'), voice('de-DE-KatjaNeural'), { ...voice('de-DE-KatjaNeural'), gender: '' }];
    holder.list = list;
    flushSync();
    expect(f.languages).toEqual(['English', 'German']);
    f.set({ language: 'German' });
    expect(f.genders).toEqual(['Female']);
  });
});

describe('preview player', () => {
  class FakeAudio extends EventTarget {
    src = '';
    paused = true;
    play = vi.fn(async () => {
      this.paused = false;
    });
    pause = vi.fn(() => {
      this.paused = true;
    });
    load = vi.fn();
    removeAttribute = vi.fn();
  }

  async function setup(reply: (args: { shortName: string; locale: string }) => Promise<string>) {
    const { PreviewPlayer } = await import('./preview.svelte');
    const audio = new FakeAudio();
    const invoke = vi.fn((_cmd: string, args?: object) => reply(args as { shortName: string; locale: string }));
    URL.createObjectURL = vi.fn(() => 'blob:preview');
    URL.revokeObjectURL = vi.fn();
    const player = new PreviewPlayer({
      invoke: invoke as never,
      createAudio: () => audio as unknown as HTMLAudioElement,
    });
    return { player, audio, invoke };
  }

  it('fetches, plays, stops without calling the core, and releases on dispose', async () => {
    const { player, audio, invoke } = await setup(async () => btoa('ID3fake'));
    const aria = voice('en-US-AriaNeural');
    const pending = player.toggle(aria);
    expect(player.loading).toBe('en-US-AriaNeural');
    await pending;
    expect(invoke).toHaveBeenCalledWith('preview_voice', {
      shortName: 'en-US-AriaNeural',
      locale: 'en-US',
    });
    expect(audio.src).toBe('blob:preview');
    expect(player.playing).toBe('en-US-AriaNeural');
    expect(player.loading).toBeNull();

    await player.toggle(aria);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(audio.pause).toHaveBeenCalled();
    expect(player.playing).toBeNull();

    await player.toggle(aria);
    audio.dispatchEvent(new Event('ended'));
    expect(player.playing).toBeNull();

    player.dispose();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:preview');
  });

  it('shows the failure text and clears it on the next request', async () => {
    let fail = true;
    const { player } = await setup(async () => {
      if (fail) throw 'Engine failed: no network';
      return btoa('ok');
    });
    await player.toggle(voice('en-US-AriaNeural'));
    expect(player.error).toBe('Engine failed: no network');
    expect(player.playing).toBeNull();
    expect(player.loading).toBeNull();
    fail = false;
    const next = player.toggle(voice('de-DE-KatjaNeural'));
    expect(player.error).toBeNull();
    await next;
    expect(player.playing).toBe('de-DE-KatjaNeural');
  });

  it('reports undecodable audio as a failure', async () => {
    const { player } = await setup(async () => '***not base64***');
    await player.toggle(voice('en-US-AriaNeural'));
    expect(player.error).not.toBeNull();
    expect(player.playing).toBeNull();
  });
});
