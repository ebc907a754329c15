import { invoke } from '../bridge';

/** Where the speech engine's voices come from. */
export type VoiceSource = 'auto' | 'online' | 'offline';

export const VOICE_SOURCE_CHOICES: ReadonlyArray<{ value: VoiceSource; label: string }> = [
  { value: 'auto', label: 'Automatic — online voices when connected' },
  { value: 'online', label: 'Online only' },
  { value: 'offline', label: 'Offline only' },
];

/** What voice-overs and podcasts are brought to when they are finished. */
export type Loudness = 'off' | 'podcast' | 'audiobook' | 'broadcast';

export const LOUDNESS_CHOICES: ReadonlyArray<{ value: Loudness; label: string }> = [
  { value: 'off', label: 'Off' },
  { value: 'podcast', label: 'Podcast −16 LUFS' },
  { value: 'audiobook', label: 'Audiobook −19 LUFS' },
  { value: 'broadcast', label: 'Broadcast −23 LUFS' },
];

/** Silences offered between paragraphs, in milliseconds; 0 leaves none. */
export const PARAGRAPH_PAUSE_CHOICES: readonly number[] = [0, 250, 500, 750, 1000, 1500, 2000, 3000];

/** The most requests one job may send at once. */
export const MAX_SIMULTANEOUS_REQUESTS = 8;

/**
 * The engine's settings live with the core (the engine reads them too), not
 * in the page's storage: `voiceSource` and `simultaneousRequests` are what
 * the core last answered, or the defaults until it has. A null count means
 * the core's default for the voice source.
 */
export const engineSettings = $state<{
  voiceSource: VoiceSource;
  loudness: Loudness;
  simultaneousRequests: number | null;
  paragraphPauseMs: number;
  /** Title, author, cover and chapter marks go into finished MP3 files. */
  writeTags: boolean;
  /** Lines starting with "# " in a typed script begin chapters. */
  chapterMarks: boolean;
  error: string | null;
  loudnessError: string | null;
  paragraphPauseError: string | null;
  /** Why the last change of writeTags or chapterMarks did not take. */
  chaptersError: string | null;
}>({
  voiceSource: 'auto',
  loudness: 'podcast',
  simultaneousRequests: null,
  paragraphPauseMs: 0,
  writeTags: true,
  chapterMarks: false,
  error: null,
  loudnessError: null,
  paragraphPauseError: null,
  chaptersError: null,
});

function isLoudness(v: unknown): v is Loudness {
  return v === 'off' || v === 'podcast' || v === 'audiobook' || v === 'broadcast';
}

type EngineAnswer = {
  voiceSource?: unknown;
  loudness?: unknown;
  simultaneousRequests?: unknown;
  paragraphPauseMs?: unknown;
  writeTags?: unknown;
  chapterMarks?: unknown;
};

function requestCount(v: unknown): number | null {
  return typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= MAX_SIMULTANEOUS_REQUESTS ? v : null;
}

function take(answer: EngineAnswer | null | undefined): void {
  if (isVoiceSource(answer?.voiceSource)) engineSettings.voiceSource = answer.voiceSource;
  if (isLoudness(answer?.loudness)) engineSettings.loudness = answer.loudness;
  if (answer) engineSettings.simultaneousRequests = requestCount(answer.simultaneousRequests);
  // A core that does not know the setting leaves it out: no silence.
  if (answer) engineSettings.paragraphPauseMs = pauseLength(answer.paragraphPauseMs);
  if (typeof answer?.writeTags === 'boolean') engineSettings.writeTags = answer.writeTags;
  if (typeof answer?.chapterMarks === 'boolean') engineSettings.chapterMarks = answer.chapterMarks;
}

function pauseLength(v: unknown): number {
  return typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : 0;
}

function isVoiceSource(v: unknown): v is VoiceSource {
  return v === 'auto' || v === 'online' || v === 'offline';
}

function errorText(e: unknown): string {
  return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
}

/** Asks the core once; a failure keeps the default. */
export async function loadEngineSettings(run: typeof invoke = invoke): Promise<void> {
  try {
    take(await run<EngineAnswer>('get_engine_settings'));
  } catch {
    // The default stands; the Settings page shows the choice it has.
  }
}

/** Stores the choice through the core; on failure the previous one stays and the error is kept. */
export async function setVoiceSource(source: VoiceSource, run: typeof invoke = invoke): Promise<void> {
  const previous = engineSettings.voiceSource;
  engineSettings.voiceSource = source;
  engineSettings.error = null;
  try {
    take(await run<EngineAnswer>('set_engine_settings', { voiceSource: source }));
  } catch (e) {
    engineSettings.voiceSource = previous;
    engineSettings.error = errorText(e);
  }
}

/** Stores the loudness choice through the core, as setVoiceSource does the source. */
export async function setLoudness(level: Loudness, run: typeof invoke = invoke): Promise<void> {
  const previous = engineSettings.loudness;
  engineSettings.loudness = level;
  engineSettings.loudnessError = null;
  try {
    take(await run<EngineAnswer>('set_engine_settings', { loudness: level }));
  } catch (e) {
    engineSettings.loudness = previous;
    engineSettings.loudnessError = errorText(e);
  }
}

/** Stores how many requests a job sends at once (null: the default); on failure the previous count stays. */
export async function setSimultaneousRequests(count: number | null, run: typeof invoke = invoke): Promise<void> {
  const previous = engineSettings.simultaneousRequests;
  engineSettings.simultaneousRequests = count;
  engineSettings.error = null;
  try {
    take(await run<EngineAnswer>('set_engine_settings', { simultaneousRequests: count }));
  } catch (e) {
    engineSettings.simultaneousRequests = previous;
    engineSettings.error = errorText(e);
  }
}

/** Stores the silence between paragraphs; on failure the previous length stays and the error is kept. */
export async function setParagraphPauseMs(ms: number, run: typeof invoke = invoke): Promise<void> {
  const previous = engineSettings.paragraphPauseMs;
  engineSettings.paragraphPauseMs = ms;
  engineSettings.paragraphPauseError = null;
  try {
    take(await run<EngineAnswer>('set_engine_settings', { paragraphPauseMs: ms }));
  } catch (e) {
    engineSettings.paragraphPauseMs = previous;
    engineSettings.paragraphPauseError = errorText(e);
  }
}

/** Stores one of the two switches about tags and chapters; on failure the previous value stays and the error is kept. */
export async function setChapterSetting(
  key: 'writeTags' | 'chapterMarks',
  on: boolean,
  run: typeof invoke = invoke,
): Promise<void> {
  const previous = engineSettings[key];
  engineSettings[key] = on;
  engineSettings.chaptersError = null;
  try {
    take(await run<EngineAnswer>('set_engine_settings', { [key]: on }));
  } catch (e) {
    engineSettings[key] = previous;
    engineSettings.chaptersError = errorText(e);
  }
}

/** How a pause length reads in a choice list. */
export function pauseLabel(ms: number): string {
  return ms === 0 ? 'Off' : `${ms / 1000} s`;
}

/** The offline banner's sentence for a voice source; null when no banner is shown. */
export function offlineBannerText(source: VoiceSource): string | null {
  if (source === 'offline') return null;
  if (source === 'auto')
    return "You're offline. Narrafon is using its built-in offline voices until the connection returns.";
  return "You're offline. Narrafon uses Microsoft's online voices — preview and generation need an internet connection.";
}
