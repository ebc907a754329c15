import type { VoiceEntry } from '../stores/types';
import { displayName, languageCode } from './display';
import samples from '../../../data/samples.json';

// The sentences live in data/samples.json, which the command line reads too,
// so a preview made there lands in the same cache file as the page's.
export const CREDIT: string = samples.credit;

/**
 * The credit phrase as a speaker of each language would read it aloud,
 * in that language's script. Languages written in Latin letters use CREDIT.
 */
export const CREDITS: Readonly<Record<string, string>> = samples.credits;

/**
 * The preview sentence in each language of the built-in list, with the
 * voice's name in {name} and the credit phrase in {credit}, placed where
 * the language's word order puts them.
 */
export const SENTENCES: Readonly<Record<string, string>> = samples.sentences;

function fill(template: string, name: string, credit: string): string {
  // A function replacement keeps "$" in a name or credit literal.
  return template.replace(/\{(name|credit)\}/g, (_m, slot: string) => (slot === 'name' ? name : credit));
}

/** The sentence a voice speaks in its preview, in its own language. */
export function sampleSentence(voice: Pick<VoiceEntry, 'shortName' | 'locale'>): string {
  const key = languageCode(voice.locale).toLowerCase();
  const credit = Object.hasOwn(CREDITS, key) ? CREDITS[key] : CREDIT;
  const template = Object.hasOwn(SENTENCES, key) ? SENTENCES[key] : SENTENCES.en;
  return fill(template, displayName(voice.shortName), credit);
}
