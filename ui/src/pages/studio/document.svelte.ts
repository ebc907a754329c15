// A book or document opened in the Studio: its chapters as the core imported
// them, which of them to speak, their edited texts, and the tag's title and
// author. It lives beside the script, never in it: leaving the document
// brings the script back as it was.

import type { DocumentInput } from './run';

/** One chapter as `import_document` and `estimate_speech` describe it. */
export interface ImportedChapter {
  title: string;
  text: string;
  characters: number;
  estimatedSeconds: number;
}

/** What `import_document` answers. */
export interface ImportedDocument {
  title: string;
  author: string;
  language: string;
  coverPath: string | null;
  chapters: ImportedChapter[];
  skippedChapters: number;
}

export interface DocumentChapter extends ImportedChapter {
  /** Spoken when generating. */
  selected: boolean;
  /** The text differs from the import's. */
  edited: boolean;
}

export interface StudioDocument {
  /** The file's name, as the user chose it. */
  fileName: string;
  title: string;
  author: string;
  coverPath: string | null;
  chapters: DocumentChapter[];
  skippedChapters: number;
  /** One MP3 per chapter as well as the whole book. */
  splitChapters: boolean;
}

export const studioDocument = $state<{ current: StudioDocument | null }>({ current: null });

export function fromImport(doc: ImportedDocument, fileName: string): StudioDocument {
  return {
    fileName,
    title: doc.title,
    author: doc.author,
    coverPath: doc.coverPath,
    chapters: doc.chapters.map((c) => ({ ...c, selected: true, edited: false })),
    skippedChapters: doc.skippedChapters,
    splitChapters: false,
  };
}

/** What a run sends: the chosen chapters in order, and the tag as the user left it. */
export function documentInput(doc: StudioDocument): DocumentInput {
  const tags: DocumentInput['tags'] = {};
  const title = doc.title.trim();
  const author = doc.author.trim();
  // A blank field leaves the core's default (the title from the first words).
  if (title) tags.title = title;
  if (author) tags.author = author;
  if (doc.coverPath) tags.coverPath = doc.coverPath;
  return {
    chapters: doc.chapters.filter((c) => c.selected).map((c) => ({ title: c.title, text: c.text })),
    tags,
    splitChapters: doc.splitChapters,
  };
}

/** The chosen chapters' counts, for the line above the list. */
export function chosenTotals(doc: StudioDocument): { chosen: number; characters: number; seconds: number } {
  let chosen = 0;
  let characters = 0;
  let seconds = 0;
  for (const c of doc.chapters) {
    if (!c.selected) continue;
    chosen += 1;
    characters += c.characters;
    seconds += c.estimatedSeconds;
  }
  return { chosen, characters, seconds };
}

/** Whether a chosen path is a plain text file, which goes into the script rather than the chapter list. */
export function isPlainText(path: string): boolean {
  return /\.txt$/i.test(path);
}

export function fileNameOf(path: string): string {
  return path.slice(path.replace(/[\\/]+$/, '').lastIndexOf('/') + 1);
}
