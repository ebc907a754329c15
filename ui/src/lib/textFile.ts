// Importing a script from a text file: plain text as it is, Markdown reduced
// to what is meant to be spoken (no markup, no links' addresses, no code).

export const TEXT_FILE_ACCEPT = '.txt,.md,.markdown,text/plain,text/markdown';
const MAX_BYTES = 5 * 1024 * 1024;

export function isMarkdownName(name: string): boolean {
  return /\.(md|markdown)$/i.test(name);
}

/** Markdown as the words a listener should hear, paragraphs kept apart. */
export function markdownToSpoken(markdown: string): string {
  let text = markdown.replace(/\r\n?/g, '\n');
  // Front matter is metadata, not script.
  text = text.replace(/^---\n[\s\S]*?\n---\n/, '');
  // Code is not read aloud.
  text = text.replace(/^(```|~~~)[^\n]*\n[\s\S]*?^\1[^\n]*$/gm, '');
  text = text.replace(/<!--[\s\S]*?-->/g, '');
  const DROP = '\u0000';
  const lines = text.split('\n').map((line) => {
    let l = line;
    if (/^\s*\[[^\]]+\]:\s*\S+/.test(l)) return ''; // link definitions
    if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(l)) return ''; // rules
    if (/^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$/.test(l)) return DROP; // table rule
    if (/^\s*(=+|-+)\s*$/.test(l)) return ''; // setext underline
    l = l.replace(/^\s{0,3}#{1,6}\s+/, '').replace(/\s+#+\s*$/, ''); // headings
    l = l.replace(/^\s*(>\s?)+/, ''); // quotes
    l = l.replace(/^\s*([-*+]|\d+[.)])\s+(\[[ xX]\]\s+)?/, ''); // list items, task boxes
    if (/^\s*\|.*\|\s*$/.test(l)) {
      l = l
        .trim()
        .replace(/^\||\|$/g, '')
        .split('|')
        .map((c) => c.trim())
        .filter((c) => c !== '')
        .join(', ');
    }
    return l;
  });
  text = lines.filter((l) => l !== DROP).join('\n');
  text = text.replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1'); // images: their description
  text = text.replace(/\[([^\]]+)\]\([^)]*\)/g, '$1'); // links: their text
  text = text.replace(/\[([^\]]+)\]\[[^\]]*\]/g, '$1');
  text = text.replace(/<(https?:[^>\s]+)>/g, '$1');
  text = text.replace(/<\/?[A-Za-z][^>]*>/g, ''); // inline HTML
  text = text.replace(/`+([^`]+)`+/g, '$1');
  text = text.replace(/(\*\*|__)(?=\S)([\s\S]*?\S)\1/g, '$2');
  text = text.replace(/(^|[^\w*])[*_](?=\S)([^*_\n]*?\S)[*_](?![\w*])/g, '$1$2');
  text = text.replace(/~~(?=\S)([\s\S]*?\S)~~/g, '$1');
  text = text.replace(/\\([\\`*_{}[\]()#+\-.!|>~])/g, '$1'); // escapes
  text = text.replace(/[ \t]+$/gm, '');
  return text.replace(/\n{3,}/g, '\n\n').trim();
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
  if (file.size > MAX_BYTES) throw `${file.name} is too large to import (over 5 MB).`;
  let text: string;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(await bytesOf(file));
  } catch {
    throw `${file.name} is not a UTF-8 text file.`;
  }
  text = text.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n');
  return isMarkdownName(file.name) ? markdownToSpoken(text) : text;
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
