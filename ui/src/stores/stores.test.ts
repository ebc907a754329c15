import { afterEach, describe, expect, it, vi } from 'vitest';

type Stores = typeof import('./index');

// Each case loads the stores afresh, as a page start would.
async function freshStores(items: Record<string, string> = {}): Promise<Stores> {
  localStorage.clear();
  for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  vi.resetModules();
  return import('./index');
}

function stored(key: string): { state: Record<string, unknown>; version: number } | null {
  const text = localStorage.getItem(key);
  return text === null ? null : JSON.parse(text);
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('defaults with empty storage', () => {
  it('holds the documented defaults and writes nothing', async () => {
    const s = await freshStores();
    expect(s.app.selectedVoice).toBeNull();
    expect(s.app.voiceSettings).toEqual({ rate: '+0%', pitch: '+0Hz', volume: '+0%' });
    expect(s.app.script).toBe('');
    expect(s.settings).toEqual({
      theme: 'dark',
      defaultOutputFolder: null,
      defaultVoiceShortName: null,
      keepTempFiles: false,
      autoPruneCacheMB: 500,
    });
    expect(s.podcast).toEqual({
      podcastName: '',
      characters: [
        { name: 'Alice', voiceId: 'en-US-AriaNeural' },
        { name: 'Bob', voiceId: 'en-US-GuyNeural' },
      ],
      dialogues: [],
      gapMs: 300,
    });
    expect(s.voiceStore.fetchedAt).toBeNull();
    const voices = s.getVoices();
    expect(voices).toHaveLength(322);
    expect(voices[0].shortName).toBe('af-ZA-AdriNeural');
    expect(voices.filter((v) => v.gender === 'Female')).toHaveLength(163);
    expect(localStorage.length).toBe(0);
  });
});

describe('writing', () => {
  it('writes the whole state with version 0 after each change', async () => {
    const s = await freshStores();
    s.setScript('Hello');
    expect(stored('narrafon-app')).toEqual({
      state: {
        selectedVoice: null,
        voiceSettings: { rate: '+0%', pitch: '+0Hz', volume: '+0%' },
        script: 'Hello',
      },
      version: 0,
    });
    s.setVoiceSettings({ pitch: '-10Hz' });
    expect(stored('narrafon-app')?.state.voiceSettings).toEqual({ rate: '+0%', pitch: '-10Hz', volume: '+0%' });
    expect(localStorage.getItem('narrafon-settings')).toBeNull();

    s.setTheme('light');
    s.setAutoPruneCacheMB(2048);
    s.setDefaultOutputFolder('/home/u/Out');
    expect(stored('narrafon-settings')).toEqual({
      state: {
        theme: 'light',
        defaultOutputFolder: '/home/u/Out',
        defaultVoiceShortName: null,
        keepTempFiles: false,
        autoPruneCacheMB: 2048,
      },
      version: 0,
    });
  });

  it('keeps a copy of the chosen voice record', async () => {
    const s = await freshStores();
    const voice = { name: 'N', shortName: 'en-US-AriaNeural', gender: 'Female', locale: 'en-US' };
    s.setSelectedVoice(voice);
    voice.gender = 'changed';
    expect(s.app.selectedVoice?.gender).toBe('Female');
    expect(stored('narrafon-app')?.state.selectedVoice).toEqual({ ...voice, gender: 'Female' });
    s.setSelectedVoice(null);
    expect(stored('narrafon-app')?.state.selectedVoice).toBeNull();
  });

  it('setVoices replaces the list and stamps the time', async () => {
    const s = await freshStores();
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    const one = [{ name: 'X', shortName: 'xx-XX-OneNeural', gender: 'Male', locale: 'xx-XX' }];
    s.setVoices(one);
    expect(s.getVoices()).toEqual(one);
    expect(stored('narrafon-voices')).toEqual({ state: { voices: one, fetchedAt: 1_700_000_000_000 }, version: 0 });
    s.setVoices([]);
    expect(s.getVoices()).toHaveLength(322);
  });

  it('keeps working in memory when storage refuses writes', async () => {
    const s = await freshStores();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    s.setScript('kept');
    expect(s.app.script).toBe('kept');
    expect(warn).toHaveBeenCalledTimes(1);
  });
});

describe('loading stored items', () => {
  it('lays stored top-level fields over the defaults without merging nested ones', async () => {
    const s = await freshStores({
      'narrafon-app': JSON.stringify({ state: { voiceSettings: { rate: '+25%' }, script: 'Hi' }, version: 0 }),
      'narrafon-settings': JSON.stringify({ state: { theme: 'light', autoPruneCacheMB: 0 } }),
      'narrafon-voices': JSON.stringify({ state: { voices: [], fetchedAt: 5 }, version: 0 }),
    });
    expect(s.app.voiceSettings).toEqual({ rate: '+25%' });
    expect(s.app.script).toBe('Hi');
    expect(s.app.selectedVoice).toBeNull();
    expect(s.settings.theme).toBe('light');
    expect(s.settings.autoPruneCacheMB).toBe(0);
    expect(s.settings.keepTempFiles).toBe(false);
    // An empty stored list stays empty; readers fall back to the built-in one.
    expect(s.voiceStore.voices).toEqual([]);
    expect(s.getVoices()).toHaveLength(322);
    expect(s.voiceStore.fetchedAt).toBe(5);
  });

  it('takes a hand-written podcast draft as it stands, lines without pitch and volume included', async () => {
    const draft = {
      state: {
        podcastName: 'Show',
        characters: [{ name: 'Ann', voiceId: 'de-DE-KatjaNeural' }],
        dialogues: [{ characterIndex: 0, text: 'Hallo', speed: 1.2 }],
        gapMs: 450,
      },
      version: 0,
    };
    const s = await freshStores({ 'narrafon-podcast': JSON.stringify(draft) });
    expect(s.podcast).toEqual(draft.state);
    expect(localStorage.getItem('narrafon-podcast')).toBe(JSON.stringify(draft));
  });

  it.each([
    ['a newer version', JSON.stringify({ state: { script: 'x' }, version: 1 }), true],
    ['invalid JSON', '{"state": {"script": ', false],
    ['a non-object', '"text"', false],
    ['a missing state', JSON.stringify({ version: 0 }), false],
  ])('ignores %s and starts from the defaults', async (_label, text, logsError) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const s = await freshStores({ 'narrafon-app': text });
    expect(s.app.script).toBe('');
    expect(s.app.voiceSettings).toEqual({ rate: '+0%', pitch: '+0Hz', volume: '+0%' });
    if (logsError) expect(error).toHaveBeenCalled();
    // Loading never rewrites the item; the first change does.
    expect(localStorage.getItem('narrafon-app')).toBe(text);
    s.setScript('new');
    expect(stored('narrafon-app')?.state.script).toBe('new');
  });

  it('uses an item whose version is missing or not a number', async () => {
    const s = await freshStores({
      'narrafon-app': JSON.stringify({ state: { script: 'kept' }, version: '1' }),
    });
    expect(s.app.script).toBe('kept');
  });
});

describe('podcast draft', () => {
  it('resizes the cast by position and moves orphaned lines to the first character', async () => {
    const s = await freshStores();
    s.setCharacterCount(4, 'v');
    expect(s.podcast.characters).toEqual([
      { name: 'Alice', voiceId: 'en-US-AriaNeural' },
      { name: 'Bob', voiceId: 'en-US-GuyNeural' },
      { name: 'Carol', voiceId: 'v' },
      { name: 'Dave', voiceId: 'v' },
    ]);
    s.setDialogues([
      { characterIndex: 3, text: 'd', speed: 1 },
      { characterIndex: 1, text: 'b', speed: 1 },
      { characterIndex: 2, text: 'c', speed: 1 },
    ]);
    s.updateCharacter(1, { name: 'Robert' });
    s.setCharacterCount(2, 'w');
    expect(s.podcast.characters.map((c) => c.name)).toEqual(['Alice', 'Robert']);
    expect(s.podcast.dialogues.map((d) => d.characterIndex)).toEqual([0, 1, 0]);
    expect(stored('narrafon-podcast')?.state.dialogues).toEqual([
      { characterIndex: 0, text: 'd', speed: 1 },
      { characterIndex: 1, text: 'b', speed: 1 },
      { characterIndex: 0, text: 'c', speed: 1 },
    ]);

    s.setCharacterCount(8, 'z');
    expect(s.podcast.characters.map((c) => c.name)).toEqual([
      'Alice', 'Robert', 'Carol', 'Dave', 'Eve', 'Frank', 'Character 7', 'Character 8',
    ]);
  });

  it('edits lines and resets only the name and the lines', async () => {
    const s = await freshStores();
    s.setPodcastName('My Show');
    s.setGapMs(800);
    s.setCharacterCount(3, 'v');
    s.addDialogue();
    s.addDialogue();
    expect(s.podcast.dialogues[0]).toEqual({ characterIndex: 0, text: '', speed: 1, pitch: 0, volume: 0 });
    s.updateDialogue(1, { text: 'Second', characterIndex: 2 });
    s.removeDialogue(0);
    expect(s.podcast.dialogues).toEqual([{ characterIndex: 2, text: 'Second', speed: 1, pitch: 0, volume: 0 }]);

    s.resetPodcast();
    expect(stored('narrafon-podcast')).toEqual({
      state: {
        podcastName: '',
        characters: [
          { name: 'Alice', voiceId: 'en-US-AriaNeural' },
          { name: 'Bob', voiceId: 'en-US-GuyNeural' },
          { name: 'Carol', voiceId: 'v' },
        ],
        dialogues: [],
        gapMs: 800,
      },
      version: 0,
    });
  });
});

describe('the Studio voice at launch', () => {
  const aria = { name: 'A', shortName: 'en-US-AriaNeural', gender: 'Female', locale: 'en-US' };
  const app = (voice: unknown) => JSON.stringify({ state: { selectedVoice: voice }, version: 0 });
  const settings = (shortName: string | null) => JSON.stringify({ state: { defaultVoiceShortName: shortName }, version: 0 });
  it.each([
    ['the default replaces the last voice used', aria, 'de-DE-KatjaNeural', 'de-DE-KatjaNeural'],
    ['the default is selected when none was', null, 'de-DE-KatjaNeural', 'de-DE-KatjaNeural'],
    ['without a default the last voice stays', aria, null, 'en-US-AriaNeural'],
    ['a default no longer offered leaves the last voice', aria, 'xx-XX-GoneNeural', 'en-US-AriaNeural'],
  ])('%s', async (_, last, defaultVoice, expected) => {
    const s = await freshStores({ 'narrafon-app': app(last), 'narrafon-settings': settings(defaultVoice) });
    s.selectVoiceForLaunch();
    expect(s.app.selectedVoice?.shortName).toBe(expected);
    expect((stored('narrafon-app')?.state.selectedVoice as { shortName: string }).shortName).toBe(expected);
  });
});
