import { onDestroy } from 'svelte';
import { invoke } from '../bridge';
import { playOneAtATime } from '../lib/oneAtATime';
import type { VoiceEntry } from '../stores/types';

type Invoke = <T>(cmd: string, args?: object) => Promise<T>;

export interface PreviewDeps {
  invoke?: Invoke;
  createAudio?: () => HTMLAudioElement;
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

function base64ToBytes(base64: string): Uint8Array<ArrayBuffer> {
  const binary = atob(base64.trim());
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * Plays voice previews: one audio output per owner, one preview at a time.
 * Every request goes to the core, which keeps its own cache of previews.
 */
export class PreviewPlayer {
  /** Short name of the voice whose preview is playing (or the key given to speak), or null. */
  playing = $state<string | null>(null);
  /** Short name of the voice whose preview is being fetched, or null. */
  loading = $state<string | null>(null);
  /** Text of the last preview failure, or null. */
  error = $state<string | null>(null);

  #invoke: Invoke;
  #createAudio: () => HTMLAudioElement;
  #audio: HTMLAudioElement | null = null;
  #objectUrl: string | null = null;
  #leave: (() => void) | null = null;
  #disposed = false;

  constructor(deps: PreviewDeps = {}) {
    this.#invoke = deps.invoke ?? invoke;
    this.#createAudio = deps.createAudio ?? (() => new Audio());
  }

  #output(): HTMLAudioElement {
    if (!this.#audio) {
      const audio = this.#createAudio();
      audio.addEventListener('ended', () => (this.playing = null));
      audio.addEventListener('error', () => (this.playing = null));
      this.#leave = playOneAtATime(audio, () => (this.playing = null));
      this.#audio = audio;
    }
    return this.#audio;
  }

  #release(): void {
    if (this.#objectUrl) {
      URL.revokeObjectURL(this.#objectUrl);
      this.#objectUrl = null;
    }
  }

  /** Plays this voice's preview, or stops it when it is the one playing. */
  toggle(voice: Pick<VoiceEntry, 'shortName' | 'locale'>): Promise<void> {
    // The core picks the voice's sample sentence from its locale.
    return this.#toggle(voice.shortName, { shortName: voice.shortName, locale: voice.locale });
  }

  /**
   * Speaks `text` in a voice, or stops it when the same `key` is playing;
   * `playing` and `loading` then hold the key.
   */
  speak(key: string, shortName: string, text: string): Promise<void> {
    return this.#toggle(key, { shortName, text });
  }

  async #toggle(key: string, args: object): Promise<void> {
    if (this.playing === key) {
      this.#audio?.pause();
      this.playing = null;
      return;
    }
    this.#audio?.pause();
    this.error = null;
    this.loading = key;
    try {
      const base64 = await this.#invoke<string>('preview_voice', args);
      if (this.#disposed) return;
      const audio = this.#output();
      this.#release();
      const bytes = base64ToBytes(base64);
      this.#objectUrl = URL.createObjectURL(new Blob([bytes], { type: 'audio/mpeg' }));
      audio.src = this.#objectUrl;
      await audio.play();
      if (this.#disposed) {
        audio.pause();
        return;
      }
      this.playing = key;
    } catch (e) {
      if (this.#disposed) return;
      this.error = errorText(e);
      this.playing = null;
    } finally {
      this.loading = null;
    }
  }

  /** Stops playback and frees the audio; called when the owning view goes away. */
  dispose(): void {
    this.#disposed = true;
    this.#leave?.();
    if (this.#audio) {
      this.#audio.pause();
      this.#audio.removeAttribute('src');
      this.#audio.load?.();
    }
    this.#release();
    this.playing = null;
    this.loading = null;
  }
}

/** A preview player owned by the calling component, stopped when it is destroyed. */
export function usePreviewPlayer(deps?: PreviewDeps): PreviewPlayer {
  const player = new PreviewPlayer(deps);
  onDestroy(() => player.dispose());
  return player;
}
