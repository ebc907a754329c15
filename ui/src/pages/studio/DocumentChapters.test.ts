import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';

const calls: { cmd: string; args: any; answer: (v: unknown) => void }[] = [];
vi.mock('../../bridge', async (original) => ({
  ...(await original<typeof import('../../bridge')>()),
  invoke: (cmd: string, args: any) => new Promise((answer) => calls.push({ cmd, args, answer })),
}));

import DocumentChapters from './DocumentChapters.svelte';
import GenerationPanel from './GenerationPanel.svelte';
import { fromImport, studioDocument } from './document.svelte';
import { createStudioRun, initialRunState } from './run';
import { BUILTIN_VOICES, setSelectedVoice } from '../../stores';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  calls.length = 0;
  studioDocument.current = null;
});

function openBook() {
  studioDocument.current = fromImport(
    {
      title: 'Book',
      author: '',
      language: 'en',
      coverPath: null,
      chapters: [
        { title: 'One', text: 'First.', characters: 6, estimatedSeconds: 0.5 },
        { title: 'Two', text: 'Second.', characters: 7, estimatedSeconds: 75 },
      ],
      skippedChapters: 2,
    },
    'book.epub',
  );
  return studioDocument.current!;
}

const totals = () => screen.getByTestId('document-totals').textContent?.replace(/\s+/g, ' ').trim();

describe('the chapter list', () => {
  it('shows each chapter with its length and time, and the chosen totals', async () => {
    const doc = openBook();
    render(DocumentChapters, { props: { doc } });
    expect(totals()).toBe('2 of 2 chapters · 13 characters · ~1:15');
    expect(screen.getByText('2 chapters without text left out.')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Select none' }));
    expect(totals()).toBe('0 of 2 chapters · 0 characters · ~0:00');
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Two' }));
    expect(totals()).toBe('1 of 2 chapters · 7 characters · ~1:15');
  });

  it('measures an edited chapter with the core, once typing pauses, and drops an answer for older text', async () => {
    vi.useFakeTimers();
    const doc = openBook();
    render(DocumentChapters, { props: { doc } });
    await fireEvent.click(screen.getByRole('button', { name: 'Edit the text of One' }));
    const field = screen.getByLabelText('Text of One') as HTMLTextAreaElement;
    await fireEvent.input(field, { target: { value: 'First, longer.' } });
    await fireEvent.input(field, { target: { value: 'First, longer still.' } });
    await vi.advanceTimersByTimeAsync(300);
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([['estimate_speech', { text: 'First, longer still.' }]]);
    expect(doc.chapters[0]).toMatchObject({ text: 'First, longer still.', edited: true });

    // Typing goes on before the core answers: that answer is for old text.
    await fireEvent.input(field, { target: { value: 'Short.' } });
    calls[0].answer({ characters: 20, estimatedSeconds: 99 });
    await vi.advanceTimersByTimeAsync(0);
    expect(doc.chapters[0].characters).toBe(6);
    await vi.advanceTimersByTimeAsync(300);
    calls[1].answer({ characters: 6, estimatedSeconds: 0.4 });
    await vi.advanceTimersByTimeAsync(0);
    expect(doc.chapters[0]).toMatchObject({ characters: 6, estimatedSeconds: 0.4 });
  });
});

describe('the generation panel with a document', () => {
  const aria = BUILTIN_VOICES.find((v) => v.shortName === 'en-US-AriaNeural')!;
  const panel = (over = {}) => {
    const run = createStudioRun({ invoke: async () => null as never, fileUrl: (p) => p, saveDialog: async () => null }, { ...initialRunState(), ...over });
    return render(GenerationPanel, { props: { run } });
  };

  it('asks for a chapter when none is chosen', () => {
    setSelectedVoice(aria);
    const doc = openBook();
    for (const c of doc.chapters) c.selected = false;
    panel();
    expect((screen.getByRole('button', { name: 'Generate voice-over' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Choose at least one chapter to generate.')).toBeTruthy();
  });

  it('lists the finished file’s chapters with their start times; New leaves the document', async () => {
    openBook();
    panel({
      status: 'done',
      outputUrl: '/x.mp3',
      outputPath: '/x.mp3',
      chapters: [
        { title: 'One', startMs: 0, endMs: 65_000 },
        { title: 'Two', startMs: 65_000, endMs: 90_000 },
      ],
    });
    const rows = [...screen.getByTestId('result-chapters').querySelectorAll('li')].map((li) => li.textContent?.replace(/\s+/g, ' ').trim());
    expect(rows).toEqual(['0:00One', '1:05Two']);
    await fireEvent.click(screen.getByRole('button', { name: 'New' }));
    expect(studioDocument.current).toBeNull();
  });
});
