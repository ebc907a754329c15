// Importing a script from a text file: the core makes it ready to speak
// (plain text as it is, Markdown reduced to what is meant to be spoken).

import { invoke } from '../bridge';

export const TEXT_FILE_ACCEPT = '.txt,.md,.markdown,text/plain,text/markdown';

export function isMarkdownName(name: string): boolean {
  return /\.(md|markdown)$/i.test(name);
}

function bytesOf(file: File): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

/** A chosen file's text, ready to be a script; fails with a sentence for the user. */
export async function readScriptFile(file: File): Promise<string> {
  // Past the core's own limit; a larger file is refused without reading it.
  if (file.size > 10_000_000) throw `${file.name} is larger than 10 MB; split it into parts and make one voice-over of each.`;
  let text: string;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(await bytesOf(file));
  } catch {
    throw `${file.name} is not a UTF-8 text file.`;
  }
  return invoke<string>('spoken_script', { text: text.replace(/\r\n?/g, '\n'), name: file.name });
}

/** Lets the user pick one text file; null when nothing was chosen. */
export function chooseTextFile(): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = TEXT_FILE_ACCEPT;
    input.addEventListener('change', () => resolve(input.files?.[0] ?? null), { once: true });
    input.addEventListener('cancel', () => resolve(null), { once: true });
    input.click();
  });
}
