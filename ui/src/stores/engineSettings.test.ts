import { describe, expect, it } from 'vitest';
import {
  engineSettings,
  loadEngineSettings,
  offlineBannerText,
  setChapterSetting,
  setParagraphPauseMs,
  setSimultaneousRequests,
  setVoiceSource,
} from './engineSettings.svelte';

describe('the voice source setting', () => {
  it('gives each source its offline banner sentence, none for offline only', () => {
    expect(offlineBannerText('auto')).toBe(
      "You're offline. Narrafon is using its built-in offline voices until the connection returns.",
    );
    expect(offlineBannerText('online')).toBe(
      "You're offline. Narrafon uses Microsoft's online voices — preview and generation need an internet connection.",
    );
    expect(offlineBannerText('offline')).toBeNull();
  });

  it('loads the core answer and keeps the default when the answer is unusable', async () => {
    const answers: unknown[] = [
      { voiceSource: 'offline', loudness: 'broadcast' },
      { voiceSource: 'sometimes', loudness: 'loud' },
      Promise.reject('down'),
    ];
    const seen: string[] = [];
    for (const answer of answers) {
      await loadEngineSettings((async (cmd: string) => {
        seen.push(cmd);
        return answer;
      }) as any);
      expect(engineSettings.voiceSource).toBe('offline');
      expect(engineSettings.loudness).toBe('broadcast');
    }
    expect(seen).toEqual(['get_engine_settings', 'get_engine_settings', 'get_engine_settings']);
  });

  it('stores a choice through the core and goes back when the core refuses', async () => {
    const calls: unknown[] = [];
    const ok = (async (cmd: string, args: unknown) => {
      calls.push([cmd, args]);
      return args;
    }) as any;
    await setVoiceSource('online', ok);
    expect(calls).toEqual([['set_engine_settings', { voiceSource: 'online' }]]);
    expect(engineSettings.voiceSource).toBe('online');
    expect(engineSettings.error).toBeNull();

    await setVoiceSource('auto', (async () => {
      throw 'failed to write engine settings: No space left on device (os error 28)';
    }) as any);
    expect(engineSettings.voiceSource).toBe('online');
    expect(engineSettings.error).toBe('failed to write engine settings: No space left on device (os error 28)');
  });

  it('reads and stores the simultaneous requests, null meaning the default', async () => {
    const cases: Array<[unknown, number | null]> = [
      [{ voiceSource: 'auto', simultaneousRequests: 5 }, 5],
      [{ voiceSource: 'auto' }, null],
      [{ voiceSource: 'auto', simultaneousRequests: 9 }, null],
      [{ voiceSource: 'auto', simultaneousRequests: 2.5 }, null],
    ];
    for (const [answer, count] of cases) {
      await loadEngineSettings((async () => answer) as any);
      expect(engineSettings.simultaneousRequests).toBe(count);
    }

    const calls: unknown[] = [];
    await setSimultaneousRequests(4, (async (cmd: string, args: any) => {
      calls.push([cmd, args]);
      return { voiceSource: 'auto', ...args };
    }) as any);
    expect(calls).toEqual([['set_engine_settings', { simultaneousRequests: 4 }]]);
    expect(engineSettings.simultaneousRequests).toBe(4);

    await setSimultaneousRequests(null, (async () => {
      throw 'Simultaneous requests must be a whole number from 1 to 8.';
    }) as any);
    expect(engineSettings.simultaneousRequests).toBe(4);
    expect(engineSettings.error).toBe('Simultaneous requests must be a whole number from 1 to 8.');
  });

  it('reads and stores the pause between paragraphs; a core without it means none', async () => {
    const cases: Array<[unknown, number]> = [
      [{ voiceSource: 'auto', paragraphPauseMs: 1500 }, 1500],
      [{ voiceSource: 'auto' }, 0],
      [{ voiceSource: 'auto', paragraphPauseMs: -5 }, 0],
      [{ voiceSource: 'auto', paragraphPauseMs: '2s' }, 0],
    ];
    for (const [answer, ms] of cases) {
      await loadEngineSettings((async () => answer) as any);
      expect(engineSettings.paragraphPauseMs).toBe(ms);
    }

    const calls: unknown[] = [];
    await setParagraphPauseMs(750, (async (cmd: string, args: any) => {
      calls.push([cmd, args]);
      return { voiceSource: 'auto', ...args };
    }) as any);
    expect(calls).toEqual([['set_engine_settings', { paragraphPauseMs: 750 }]]);
    expect(engineSettings.paragraphPauseMs).toBe(750);
    expect(engineSettings.paragraphPauseError).toBeNull();

    await setParagraphPauseMs(2000, (async () => {
      throw 'failed to write engine settings: disk full';
    }) as any);
    expect(engineSettings.paragraphPauseMs).toBe(750);
    expect(engineSettings.paragraphPauseError).toBe('failed to write engine settings: disk full');
  });

  it('reads and stores the tag and chapter switches; a core without them keeps tags on and marks off', async () => {
    await loadEngineSettings((async () => ({ voiceSource: 'auto' })) as any);
    expect([engineSettings.writeTags, engineSettings.chapterMarks]).toEqual([true, false]);
    await loadEngineSettings((async () => ({ voiceSource: 'auto', writeTags: false, chapterMarks: true })) as any);
    expect([engineSettings.writeTags, engineSettings.chapterMarks]).toEqual([false, true]);

    const calls: unknown[] = [];
    await setChapterSetting('writeTags', true, (async (cmd: string, args: any) => {
      calls.push([cmd, args]);
      return { voiceSource: 'auto', writeTags: true, chapterMarks: true };
    }) as any);
    expect(calls).toEqual([['set_engine_settings', { writeTags: true }]]);
    expect(engineSettings.writeTags).toBe(true);

    await setChapterSetting('chapterMarks', false, (async () => {
      throw 'failed to write engine settings: disk full';
    }) as any);
    expect(engineSettings.chapterMarks).toBe(true);
    expect(engineSettings.chaptersError).toBe('failed to write engine settings: disk full');
  });
});
