import { describe, expect, it } from 'vitest';
import { chosenTotals, documentInput, fromImport, isPlainText, type ImportedDocument } from './document.svelte';

const imported: ImportedDocument = {
  title: 'A Small Book',
  author: 'Ann Author',
  language: 'en',
  coverPath: '/cache/covers/0123/cover.png',
  chapters: [
    { title: 'One', text: 'First chapter.', characters: 14, estimatedSeconds: 1 },
    { title: 'Two', text: 'Second chapter.', characters: 15, estimatedSeconds: 1.5 },
    { title: 'Three', text: 'Third chapter.', characters: 14, estimatedSeconds: 1 },
  ],
  skippedChapters: 1,
};

describe('a document in the Studio', () => {
  it('sends only the chosen chapters, in order, with their edited text', () => {
    const doc = fromImport(imported, 'book.epub');
    expect(doc.chapters.every((c) => c.selected && !c.edited)).toBe(true);
    doc.chapters[1].selected = false;
    doc.chapters[2].text = 'Third, edited.';
    const input = documentInput(doc);
    expect(input.chapters).toEqual([
      { title: 'One', text: 'First chapter.' },
      { title: 'Three', text: 'Third, edited.' },
    ]);
    expect(input.splitChapters).toBe(false);
    expect(chosenTotals(doc)).toEqual({ chosen: 2, characters: 28, seconds: 2 });
  });

  it.each([
    { name: 'as imported', title: 'A Small Book', author: 'Ann Author', tags: { title: 'A Small Book', author: 'Ann Author' } },
    { name: 'trimmed', title: '  New Title ', author: ' B ', tags: { title: 'New Title', author: 'B' } },
    { name: 'blank fields leave the defaults', title: ' ', author: '', tags: {} },
  ])('puts the title and author into the tag: $name', ({ title, author, tags }) => {
    const doc = fromImport(imported, 'book.epub');
    doc.title = title;
    doc.author = author;
    expect(documentInput(doc).tags).toEqual({ ...tags, coverPath: '/cache/covers/0123/cover.png' });
    doc.coverPath = null;
    expect(documentInput(doc).tags).toEqual(tags);
  });

  it('takes only .txt files into the script', () => {
    expect(['/a/b.txt', '/a/B.TXT', '/a/b.md', '/a/b.epub', '/a/txt'].map(isPlainText)).toEqual([true, true, false, false, false]);
  });
});
