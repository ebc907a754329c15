import { describe, expect, it } from 'vitest';
import type { PodcastState } from '../../stores';
import { defaultSavePath } from './fileName';
import {
  buildPodcastRequest,
  characterTotal,
  formatGap,
  formatPitch,
  formatSpeed,
  formatVolume,
  progressLine,
  progressPercent,
  readyHeading,
} from './request';

function draft(partial: Partial<PodcastState> = {}): PodcastState {
  return {
    podcastName: '  My Show  ',
    characters: [
      { name: 'Alice', voiceId: 'en-US-AriaNeural' },
      { name: 'Bob', voiceId: 'en-US-GuyNeural' },
    ],
    dialogues: [],
    gapMs: 300,
    ...partial,
  };
}

describe('buildPodcastRequest', () => {
  it('sends only lines with text, untrimmed and as stored, with the name untrimmed', () => {
    const request = buildPodcastRequest(
      draft({
        dialogues: [
          { characterIndex: 1, text: ' Hello ', speed: 1.5, pitch: -20, volume: 10 },
          { characterIndex: 0, text: '   ', speed: 1, pitch: 0, volume: 0 },
          { characterIndex: 0, text: 'Imported', speed: 1 },
        ],
      }),
    );
    expect(request).toEqual({
      name: '  My Show  ',
      characters: [
        { name: 'Alice', voiceId: 'en-US-AriaNeural' },
        { name: 'Bob', voiceId: 'en-US-GuyNeural' },
      ],
      dialogues: [
        { characterIndex: 1, text: ' Hello ', speed: 1.5, pitch: -20, volume: 10 },
        { characterIndex: 0, text: 'Imported', speed: 1 },
      ],
      gapMs: 300,
    });
    expect('pitch' in request.dialogues[1]).toBe(false);
    // Member order is what goes over the wire.
    expect(JSON.stringify(request)).toMatch(/^\{"name":.*"characters":.*"dialogues":.*"gapMs":300\}$/);
  });

  it('counts every line, blank ones included, in the character total', () => {
    const lines = [
      { characterIndex: 0, text: 'abc', speed: 1 },
      { characterIndex: 0, text: '  ', speed: 1 },
      { characterIndex: 0, text: 'de', speed: 1 },
    ];
    expect(characterTotal(lines)).toBe(7);
    expect(buildPodcastRequest(draft({ dialogues: lines })).dialogues).toHaveLength(2);
  });
});

describe('shown values', () => {
  it.each([
    [formatSpeed(1), '1.0x'],
    [formatSpeed(0.5), '0.5x'],
    [formatSpeed(1.2000000000000002), '1.2x'],
    [formatPitch(5), '+5Hz'],
    [formatPitch(0), '0Hz'],
    [formatPitch(undefined), '0Hz'],
    [formatPitch(-5), '-5Hz'],
    [formatVolume(10), '+10%'],
    [formatVolume(undefined), '0%'],
    [formatVolume(-10), '-10%'],
    [formatGap(300), '0.30s'],
    [formatGap(0), '0.00s'],
    [formatGap(1000), '1.00s'],
    [progressLine(0, 5), 'Synthesizing line 1 of 5'],
    [progressLine(4, 5), 'Synthesizing line 5 of 5'],
    [progressLine(5, 5), 'Synthesizing line 5 of 5'],
    [readyHeading('  Tech Talk '), 'Tech Talk is ready'],
    [readyHeading('   '), 'Your podcast is ready'],
  ])('%s', (actual, expected) => {
    expect(actual).toBe(expected);
  });

  it('rounds the progress share to a whole percent, 0 with nothing to do', () => {
    expect(progressPercent(1, 3)).toBe(33);
    expect(progressPercent(2, 3)).toBe(67);
    expect(progressPercent(0, 0)).toBe(0);
  });
});

describe('download folder', () => {
  it('goes into the default output folder when one is set', () => {
    expect(defaultSavePath('a.mp3', null)).toBe('a.mp3');
    expect(defaultSavePath('a.mp3', '/home/me/Out')).toBe('/home/me/Out/a.mp3');
    expect(defaultSavePath('a.mp3', '/home/me/Out/')).toBe('/home/me/Out/a.mp3');
  });
});
