// Only one sound at a time across the whole page: a voice preview, a
// finished voice-over or podcast, a library card. Starting any of them
// pauses every other.

const outputs = new Map<HTMLMediaElement, () => void>();

function onPlay(event: Event): void {
  const started = event.currentTarget as HTMLMediaElement;
  for (const [other, stopped] of outputs) {
    if (other === started || other.paused) continue;
    other.pause();
    stopped();
  }
}

/**
 * Enrols an audio output; `stopped` runs when another output's start pauses
 * this one. Returns the way out, for when the output goes away.
 */
export function playOneAtATime(output: HTMLMediaElement, stopped: () => void = () => {}): () => void {
  outputs.set(output, stopped);
  output.addEventListener('play', onPlay);
  return () => {
    outputs.delete(output);
    output.removeEventListener('play', onPlay);
  };
}
