// The script counters under the editor.
import { counted } from '../../lib/format';

export function countWords(script: string): number {
  const t = script.trim();
  return t === '' ? 0 : t.split(/\s+/).length;
}

/** UTF-16 code units of the untrimmed script, as the editor itself counts. */
export function countCharacters(script: string): number {
  return script.length;
}

// Making a number format costs far more than using one, and the line is
// redrawn on every keystroke: one per locale.
const formats = new Map<string | undefined, Intl.NumberFormat>();

function numberFormat(locale?: string): Intl.NumberFormat {
  let fmt = formats.get(locale);
  if (!fmt) {
    fmt = new Intl.NumberFormat(locale);
    formats.set(locale, fmt);
  }
  return fmt;
}

export function counterLine(script: string, locale?: string): string {
  const fmt = numberFormat(locale);
  return `${counted(countWords(script), 'word', fmt.format)} · ${counted(countCharacters(script), 'character', fmt.format)}`;
}

export function plural(n: number, word: string): string {
  return n === 1 ? word : `${word}s`;
}
