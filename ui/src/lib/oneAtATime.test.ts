import { describe, expect, it } from 'vitest';
import { playOneAtATime } from './oneAtATime';

class FakeOutput extends EventTarget {
  paused = true;
  play() {
    this.paused = false;
    this.dispatchEvent(new Event('play'));
  }
  pause() {
    this.paused = true;
  }
}

describe('one sound at a time', () => {
  it('pauses every other output when one starts, and tells the one it stopped', () => {
    const [preview, result, card] = [new FakeOutput(), new FakeOutput(), new FakeOutput()];
    const stopped: string[] = [];
    const leave = [
      playOneAtATime(preview as unknown as HTMLMediaElement, () => stopped.push('preview')),
      playOneAtATime(result as unknown as HTMLMediaElement, () => stopped.push('result')),
      playOneAtATime(card as unknown as HTMLMediaElement, () => stopped.push('card')),
    ];
    preview.play();
    result.play();
    expect([preview.paused, result.paused, card.paused]).toEqual([true, false, true]);
    card.play();
    expect([preview.paused, result.paused, card.paused]).toEqual([true, true, false]);
    expect(stopped).toEqual(['preview', 'result']);

    // An output that has left is neither paused nor pausing.
    leave[2]();
    result.play();
    expect(card.paused).toBe(false);
    card.play();
    expect(result.paused).toBe(false);
  });
});
