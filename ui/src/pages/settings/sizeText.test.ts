import { describe, expect, it } from 'vitest';
import { cachedAudioLine, clearedMessage, sizeText } from './sizeText';

describe('size text', () => {
  it.each([
    [0, '0 MB'],
    [-5, '0 MB'],
    [1, '0 KB'],
    [1023, '1 KB'],
    [1_048_063, '1023 KB'],
    [1_048_576, '1.0 MB'],
    [5_400_000, '5.1 MB'],
    [1_073_741_823, '1024.0 MB'],
    [1_073_741_824, '1.00 GB'],
    [3 * 1_073_741_824 + 536_870_912, '3.50 GB'],
  ])('%d bytes -> %s', (b, text) => {
    expect(sizeText(b)).toBe(text);
  });

  it('writes the cached audio line', () => {
    expect(cachedAudioLine(null)).toBe('Voice previews and finished job files stored on disk.');
    expect(cachedAudioLine({ bytes: 2048, files: 1 }, 'en-US')).toBe('2 KB across 1 file (previews + jobs).');
    expect(cachedAudioLine({ bytes: 0, files: 12345 }, 'en-US')).toBe('0 MB across 12,345 files (previews + jobs).');
  });

  it('writes the clear message with a plain number', () => {
    expect(clearedMessage(1)).toBe('Cleared 1 cached file.');
    expect(clearedMessage(12345)).toBe('Cleared 12345 cached files.');
  });
});
