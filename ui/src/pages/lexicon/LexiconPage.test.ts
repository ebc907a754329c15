import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import LexiconPage from './LexiconPage.svelte';
import { Lexicon, importMessage, searched, type LexiconEntry } from './lexicon.svelte';
import { app } from '../../stores';

afterEach(cleanup);
// The page's audio output, which jsdom does not play.
beforeEach(() => {
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockReturnValue(undefined);
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockReturnValue(undefined);
  URL.createObjectURL ??= () => 'blob:preview';
  URL.revokeObjectURL ??= () => {};
});

function entry(id: number, written: string, said: string, more: Partial<LexiconEntry> = {}): LexiconEntry {
  return { id, written, said, matchCase: false, wholeWord: true, language: '', enabled: true, note: null, problem: null, ...more };
}

/**
 * A stand-in core holding a dictionary: saves, removals and refusals as the
 * core makes them (an entry given an id that is gone comes back with it).
 */
function fakeCore(start: LexiconEntry[], refuse: Record<string, string> = {}) {
  let stored = start.map((e) => ({ ...e }));
  const calls: Array<[string, unknown]> = [];
  const run = vi.fn(async (cmd: string, args: any = {}) => {
    calls.push([cmd, args]);
    if (refuse[cmd]) throw refuse[cmd];
    switch (cmd) {
      case 'list_lexicon':
        return { path: '/data/lexicon.json', entries: stored.map((e) => ({ ...e })), unusable: 0 };
      case 'save_lexicon_entry': {
        const given = args.entry;
        const id = given.id ?? Math.max(0, ...stored.map((e) => e.id)) + 1;
        const saved = entry(id, given.written, given.said, { ...given, id });
        const at = stored.findIndex((e) => e.id === id);
        if (at >= 0) stored[at] = saved;
        else stored.push(saved);
        return saved;
      }
      case 'remove_lexicon_entry': {
        const gone = stored.find((e) => e.id === args.id) ?? null;
        stored = stored.filter((e) => e.id !== args.id);
        return gone;
      }
      case 'preview_voice':
        return btoa('ID3');
    }
    throw `Command ${cmd} not found`;
  });
  return { run: run as any, calls, stored: () => stored };
}

const rows = () =>
  screen.queryAllByTestId('lexicon-row').map((r) => within(r).getAllByRole('cell').slice(0, 2).map((c) => c.textContent!.trim()));

describe('the dictionary store', () => {
  it('add, edit and delete each undo to what the core had before', async () => {
    const core = fakeCore([entry(1, 'Nginx', 'engine x'), entry(2, 'Dr.', 'Doctor')]);
    const lexicon = new Lexicon(core.run);
    await lexicon.load();
    const written = () => lexicon.entries.map((e) => `${e.id}:${e.written}=${e.said}`);
    const stored = () => core.stored().map((e) => `${e.id}:${e.written}=${e.said}`);

    const cases: Array<[string, () => Promise<unknown>, string[]]> = [
      ['add', () => lexicon.save({ ...entry(0, 'Siobhan', 'Shivawn'), id: undefined }), ['1:Nginx=engine x', '2:Dr.=Doctor', '3:Siobhan=Shivawn']],
      ['edit', () => lexicon.save({ ...entry(2, 'Dr.', 'Doctor'), said: 'Drive' }), ['1:Nginx=engine x', '2:Dr.=Drive']],
      ['delete', () => lexicon.remove(lexicon.entries[0]), ['2:Dr.=Doctor']],
    ];
    for (const [what, change, after] of cases) {
      const before = stored();
      await change();
      expect(written(), what).toEqual(after);
      expect(stored(), what).toEqual(after);
      await lexicon.undo();
      // Back as it was, in the same place, with the same id.
      expect(written(), `${what} undone`).toEqual(before);
      expect(stored().sort(), `${what} undone`).toEqual(before.sort());
      expect(lexicon.undoable).toBeNull();
    }
  });

  it('a refused save is handed back and changes nothing; a failed list is shown', async () => {
    const core = fakeCore([entry(1, 'Nginx', 'engine x')], {
      save_lexicon_entry: 'The dictionary already has an entry for “Nginx”.',
    });
    const lexicon = new Lexicon(core.run);
    await lexicon.load();
    const refusal = await lexicon.save({ ...entry(0, 'nginx', 'en jinx'), id: undefined });
    expect(refusal).toBe('The dictionary already has an entry for “Nginx”.');
    expect(lexicon.entries.map((e) => e.said)).toEqual(['engine x']);
    expect(lexicon.undoable).toBeNull();

    const broken = new Lexicon(fakeCore([], { list_lexicon: '/data/lexicon.json is damaged: entry 3: `said` must be text.' }).run);
    await broken.load();
    expect([broken.loaded, broken.error]).toEqual([true, '/data/lexicon.json is damaged: entry 3: `said` must be text.']);
  });

  it('search looks in both columns, ignoring letter case; the table is in written order', () => {
    const all = [entry(1, 'Nginx', 'engine x'), entry(2, 'Dr.', 'Doctor'), entry(3, 'SQL', 'sequel'), entry(4, 'api', 'A P I')];
    expect(searched(all, 'dOc').map((e) => e.id)).toEqual([2]);
    expect(searched(all, 'x').map((e) => e.id)).toEqual([1]);
    expect(searched(all, '  ').map((e) => e.id)).toEqual([4, 2, 1, 3]);
  });

  it('says what an import did, notes included', () => {
    expect(importMessage({ added: 2, updated: 1, skipped: 3, notes: ['“tomato” has only a phoneme; it is off.'], total: 9 })).toBe(
      'Added 2 entries, updated 1, skipped 3. “tomato” has only a phoneme; it is off.',
    );
    expect(importMessage({ added: 1, updated: 0, skipped: 0, notes: [], total: 1 })).toBe('Added 1 entry, updated 0.');
  });
});

describe('the Pronunciation page', () => {
  beforeEach(() => {
    app.selectedVoice = { name: 'Jenny', shortName: 'en-US-JennyNeural', gender: 'Female', locale: 'en-US' };
  });

  it('adds through the dialog, deletes, and brings the entry back with Undo', async () => {
    const core = fakeCore([entry(1, 'Nginx', 'engine x')]);
    render(LexiconPage, { run: core.run });
    await vi.waitFor(() => expect(rows()).toEqual([['Nginx', 'engine x']]));

    await fireEvent.click(screen.getByRole('button', { name: 'Add entry' }));
    const dialog = screen.getByRole('dialog', { name: 'Add to the dictionary' });
    await fireEvent.input(within(dialog).getByLabelText('Written'), { target: { value: 'Siobhan' } });
    await fireEvent.input(within(dialog).getByLabelText('Said'), { target: { value: 'Shivawn' } });
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(rows()).toEqual([['Nginx', 'engine x'], ['Siobhan', 'Shivawn']]);

    await fireEvent.click(screen.getByRole('button', { name: 'Delete “Nginx”' }));
    await vi.waitFor(() => expect(rows()).toEqual([['Siobhan', 'Shivawn']]));
    expect(screen.getByTestId('lexicon-undo').textContent).toContain('Deleted “Nginx”.');
    await fireEvent.keyDown(window, { key: 'z', ctrlKey: true });
    await vi.waitFor(() => expect(rows()).toEqual([['Nginx', 'engine x'], ['Siobhan', 'Shivawn']]));
    // The same entry, id and all, is back in the core.
    expect(core.stored().map((e) => `${e.id}:${e.written}`).sort()).toEqual(['1:Nginx', '2:Siobhan']);
  });

  it('shows the core’s refusal in the dialog and keeps it open', async () => {
    const core = fakeCore([], { save_lexicon_entry: 'Write what the entry should say.' });
    render(LexiconPage, { run: core.run });
    await screen.findByText(/No entries yet/);
    await fireEvent.click(screen.getByRole('button', { name: 'Add entry' }));
    const dialog = screen.getByRole('dialog');
    await fireEvent.input(within(dialog).getByLabelText('Written'), { target: { value: 'Nginx' } });
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('Write what the entry should say.');
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(rows()).toEqual([]);
  });

  it('switches an entry off through the core, and Listen speaks the said form in the Studio’s voice', async () => {
    const core = fakeCore([entry(4, 'Nginx', 'engine x')]);
    render(LexiconPage, { run: core.run });
    const on = await screen.findByRole('switch', { name: 'Use “Nginx”' });
    await fireEvent.click(on);
    await vi.waitFor(() => expect(on.getAttribute('aria-checked')).toBe('false'));
    expect(core.stored()[0].enabled).toBe(false);

    await fireEvent.click(screen.getByRole('button', { name: 'Listen to “Nginx”' }));
    await vi.waitFor(() => expect(core.calls.some(([cmd]) => cmd === 'preview_voice')).toBe(true));
    expect(core.calls.find(([cmd]) => cmd === 'preview_voice')![1]).toEqual({ shortName: 'en-US-JennyNeural', text: 'engine x' });
  });

  it('a removal the core refuses leaves the row and shows why', async () => {
    const core = fakeCore([entry(1, 'Nginx', 'engine x')], {
      remove_lexicon_entry: 'failed to write dictionary: Permission denied',
    });
    render(LexiconPage, { run: core.run });
    await fireEvent.click(await screen.findByRole('button', { name: 'Delete “Nginx”' }));
    expect((await screen.findByTestId('lexicon-error')).textContent).toBe('failed to write dictionary: Permission denied');
    expect(rows()).toEqual([['Nginx', 'engine x']]);
    expect(screen.queryByTestId('lexicon-undo')).toBeNull();
  });
});
