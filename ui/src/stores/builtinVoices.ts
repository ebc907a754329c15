import type { VoiceEntry } from './types';
import catalogue from '../../../data/voices.json';

/** The 322 voices offered before the list was ever refreshed from the engine. */
export const BUILTIN_VOICES: readonly VoiceEntry[] = catalogue as VoiceEntry[];
