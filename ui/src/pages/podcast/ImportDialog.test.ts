import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import ImportDialog from './ImportDialog.svelte';

// The core reads the script; this stand-in answers for the simple scripts below.
vi.mock('../../bridge', () => ({
  invoke: async (cmd: string, args: { text: string }) => {
    if (cmd !== 'parse_podcast_script') throw new Error(`unexpected ${cmd}`);
    const lines: { speaker: string; text: string }[] = [];
    const counts = new Map<string, number>();
    for (const raw of args.text.split('\n')) {
      const m = raw.match(/^\s*([^:]+?)\s*:\s*(\S.*?)\s*$/);
      if (!m) continue;
      lines.push({ speaker: m[1], text: m[2] });
      counts.set(m[1], (counts.get(m[1]) ?? 0) + 1);
    }
    // Characters by position here; matching by name is the core's, tested there.
    const speakers = [...counts].map(([name, n], k) => ({ name, lines: n, character: k % 2, byName: false }));
    const unattributed = args.text.includes('\nstray') ? [{ lineNumber: 2, text: 'stray' }] : [];
    return { lines, speakers, unattributed };
  },
}));

afterEach(cleanup);

async function settle() {
  for (let i = 0; i < 5; i++) {
    await Promise.resolve();
    await tick();
  }
}

const CAST = [
  { name: 'Alice', voiceId: 'en-US-AriaNeural' },
  { name: 'Bob', voiceId: 'en-US-GuyNeural' },
];

function setup() {
  const onImport = vi.fn();
  const onClose = vi.fn();
  render(ImportDialog, { props: { characters: CAST, onImport, onClose } });
  const textarea = () => document.querySelector<HTMLTextAreaElement>('textarea')!;
  return { onImport, onClose, textarea };
}

describe('ImportDialog', () => {
  it('maps a third speaker to the first character, lets the user remap, and imports', async () => {
    const { onImport, textarea } = setup();
    expect(document.activeElement).toBe(textarea());
    await fireEvent.input(textarea(), { target: { value: 'Ann: one\nBen: two\nCy: three\nAnn: four' } });
    await fireEvent.click(screen.getByText('Continue'));
    await settle();
    expect(screen.getByText('4 dialogues')).toBeTruthy();
    expect(screen.getByText('3 speakers')).toBeTruthy();
    expect(screen.getByText('2 lines')).toBeTruthy();
    const selects = [...document.querySelectorAll<HTMLSelectElement>('select')];
    expect(selects.map((s) => s.selectedOptions[0].text)).toEqual(['Alice', 'Bob', 'Alice']);

    selects[2].value = '1';
    await fireEvent.change(selects[2]);
    await fireEvent.click(screen.getByText('Import 4 dialogues'));
    expect(onImport).toHaveBeenCalledWith([
      { characterIndex: 0, text: 'one', speed: 1 },
      { characterIndex: 1, text: 'two', speed: 1 },
      { characterIndex: 1, text: 'three', speed: 1 },
      { characterIndex: 0, text: 'four', speed: 1 },
    ]);
  });

  it('marks guessed characters and shows lines without a speaker', async () => {
    const { textarea } = setup();
    await fireEvent.input(textarea(), { target: { value: 'Claar: one\nstray' } });
    await fireEvent.click(screen.getByText('Continue'));
    await settle();
    expect(screen.getByText('No character has this name: check the choice')).toBeTruthy();
    expect(document.querySelector('.unattributed')?.textContent).toContain('Line 2 stray');
  });

  it('stays on the paste stage with a message, and "Back" keeps the text', async () => {
    const { textarea } = setup();
    await fireEvent.click(screen.getByText('Continue'));
    await settle();
    expect(screen.getByText('Please paste your script first.')).toBeTruthy();
    await fireEvent.input(textarea(), { target: { value: 'no speakers' } });
    await fireEvent.click(screen.getByText('Continue'));
    await settle();
    expect(screen.getByText('No speakers found. Use the format: Name: dialogue text')).toBeTruthy();
    await fireEvent.input(textarea(), { target: { value: 'A: hi' } });
    await fireEvent.click(screen.getByText('Continue'));
    await settle();
    expect(screen.queryByText('No speakers found. Use the format: Name: dialogue text')).toBeNull();
    await fireEvent.click(screen.getByText('Back'));
    expect(textarea().value).toBe('A: hi');
  });

  it('closes on the backdrop itself, not on a press inside the dialog', async () => {
    const { onClose } = setup();
    await fireEvent.mouseDown(document.querySelector('[role="dialog"]')!);
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.mouseDown(document.querySelector('.backdrop')!);
    expect(onClose).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByLabelText('Close'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
