// The script counters under the editor.

export function countWords(script: string): number {
  const t = script.trim();
  return t === '' ? 0 : t.split(/\s+/).length;
}

/** UTF-16 code units of the untrimmed script, as the editor itself counts. */
export function countCharacters(script: string): number {
  return script.length;
}

export function counterLine(script: string, locale?: string): string {
  const fmt = new Intl.NumberFormat(locale);
  return `${fmt.format(countWords(script))} words · ${fmt.format(countCharacters(script))} characters`;
}

export function plural(n: number, word: string): string {
  return n === 1 ? word : `${word}s`;
}
