import { describe, expect, it, vi } from 'vitest';
import { BUILTIN_VOICES, type VoiceEntry } from '../../stores';
import { VoiceFilter } from '../../voices';
import { genderTone, showingLine } from './cards';
import { refreshVoices, type RefreshState } from './refresh';
import { gridColumns, gridWindow } from './window';

const ARIA: VoiceEntry = {
  name: 'Microsoft Server Speech Text to Speech Voice (en-US, AriaNeural)',
  shortName: 'en-US-AriaNeural',
  gender: 'Female',
  locale: 'en-US',
};

describe('library counts over the built-in list', () => {
  it('shows every voice, then narrows by language, country, gender and search', () => {
    const filter = new VoiceFilter(() => BUILTIN_VOICES);
    const line = () => showingLine(filter.filtered.length, BUILTIN_VOICES.length);
    expect(line()).toBe('Showing 322 of 322 voices');
    expect(filter.isFiltered).toBe(false);

    filter.set({ language: 'English' });
    const english = BUILTIN_VOICES.filter((v) => v.locale.startsWith('en-')).length;
    expect(line()).toBe(`Showing ${english} of 322 voices`);
    expect(filter.countries).toContain('United Kingdom');
    expect(filter.countries).not.toContain('Germany');
    expect(filter.isFiltered).toBe(true);

    filter.set({ country: 'United States', gender: 'Male' });
    expect(filter.filtered.every((v) => v.locale === 'en-US' && v.gender === 'Male')).toBe(true);
    filter.set({ search: 'andrew' });
    expect(filter.filtered.map((v) => v.shortName)).toEqual(['en-US-AndrewMultilingualNeural', 'en-US-AndrewNeural']);

    filter.reset();
    expect(line()).toBe('Showing 322 of 322 voices');
    filter.set({ search: 'MULTILINGUAL' });
    expect(filter.filtered).toHaveLength(12);
    filter.set({ search: 'zzz-nothing' });
    expect(filter.filtered).toHaveLength(0);
  });

  it('tints only female voices pink, in any letter case', () => {
    expect(['Female', 'female', 'FEMALE'].map(genderTone)).toEqual(['female', 'female', 'female']);
    expect(['Male', 'Neutral', ''].map(genderTone)).toEqual(['other', 'other', 'other']);
  });
});

describe('refresh', () => {
  function run(answer: () => Promise<unknown>) {
    const setVoices = vi.fn();
    const state: RefreshState = { loading: false, error: 'old', message: 'old' };
    const invoke = vi.fn(async () => {
      expect(state).toEqual({ loading: true, error: null, message: null });
      return answer();
    }) as unknown as <T>(cmd: string) => Promise<T>;
    return { setVoices, state, done: refreshVoices({ invoke, setVoices }, state) };
  }

  it('stores a fetched list', async () => {
    const r = run(async () => [ARIA]);
    await r.done;
    expect(r.setVoices).toHaveBeenCalledWith([ARIA]);
    expect(r.state).toEqual({ loading: false, error: null, message: '1 voice, updated just now' });
    const many = run(async () => [ARIA, ARIA]);
    await many.done;
    expect(many.state.message).toBe('2 voices, updated just now');
  });

  it.each([
    ['an empty list', async () => [], null],
    ['a failed call', async () => Promise.reject('No network.'), 'No network.'],
  ])('keeps the list on %s', async (_name, answer, error) => {
    const r = run(answer);
    await r.done;
    expect(r.setVoices).not.toHaveBeenCalled();
    expect(r.state.loading).toBe(false);
    expect(r.state.error).toBe(error);
    expect(r.state.message).toBe(
      r.state.error === null ? 'No voices came back; the list is unchanged.' : `Refresh failed: ${r.state.error}`,
    );
  });
});

describe('grid window', () => {
  const base = { count: 322, columns: 4, rowPitch: 200, gap: 12, viewTop: 0, viewHeight: 600, overscan: 1 };

  it.each([
    ['the top of the list', {}, { start: 0, end: 16, offset: 0, height: 81 * 200 - 12 }],
    ['a scrolled view', { viewTop: 1000 }, { start: 16, end: 36, offset: 800, height: 81 * 200 - 12 }],
    ['the last rows', { viewTop: 16000 }, { start: 316, end: 322, offset: 15800, height: 81 * 200 - 12 }],
    ['a view above the grid', { viewTop: -300 }, { start: 0, end: 12, offset: 0, height: 81 * 200 - 12 }],
    ['a view scrolled past a shrunken list', { count: 3, viewTop: 5000 }, { start: 0, end: 3, offset: 0, height: 188 }],
    ['no voices', { count: 0 }, { start: 0, end: 0, offset: 0, height: 0 }],
  ])('%s', (_name, change, expected) => {
    expect(gridWindow({ ...base, ...change })).toEqual(expected);
  });

  it('follows the window width breakpoints', () => {
    expect([639, 640, 1023, 1024, 1279, 1280].map(gridColumns)).toEqual([1, 2, 2, 3, 3, 4]);
  });
});
