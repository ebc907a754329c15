import { describe, expect, it } from 'vitest';
import { differsFromRecord, settingsLine, voiceLabel } from './resumeLabel';

const VOICES = [
  { name: 'x', shortName: 'fil-PH-BlessicaNeural', gender: 'Female', locale: 'fil-PH' },
  { name: 'y', shortName: 'en-US-AriaNeural', gender: 'Female', locale: 'en-US' },
];
const RECORD = { chunks: ['a'], jobDir: '/j', voice: 'fil-PH-BlessicaNeural', rate: '+0%', pitch: '+0Hz', volume: '+0%' };
const NEUTRAL = { rate: '+0%', pitch: '+0Hz', volume: '+0%' };

describe('what Resume says it continues with', () => {
  it('names the voice and its language, also for a voice no longer listed', () => {
    expect(voiceLabel('fil-PH-BlessicaNeural', VOICES)).toBe('Blessica — Filipino');
    expect(voiceLabel('de-DE-KatjaNeural', [])).toBe('Katja — German');
  });

  it('names the settings only when they are not neutral', () => {
    expect(settingsLine(NEUTRAL)).toBeNull();
    expect(settingsLine({ rate: '+25%', pitch: '+0Hz', volume: '-10%' })).toBe('Speed +25% · Pitch +0Hz · Volume -10%');
  });

  it.each([
    { name: 'same voice and settings', voice: 'fil-PH-BlessicaNeural', settings: NEUTRAL, differs: false },
    { name: 'another voice', voice: 'en-US-AriaNeural', settings: NEUTRAL, differs: true },
    { name: 'another speed', voice: 'fil-PH-BlessicaNeural', settings: { ...NEUTRAL, rate: '+5%' }, differs: true },
    { name: 'the same value written otherwise', voice: 'fil-PH-BlessicaNeural', settings: { ...NEUTRAL, pitch: '0Hz' }, differs: false },
  ])('offers "Start over" for $name: $differs', ({ voice, settings, differs }) => {
    expect(differsFromRecord(RECORD, { shortName: voice }, settings)).toBe(differs);
  });
});
