// The pronunciation dictionary as the page shows it: what the core last
// answered, and the one change that Undo takes back. Every rule about
// entries (what is valid, what matches) stays in the core; its refusals are
// shown as they come.
import { invoke } from '../../bridge';

export interface LexiconEntry {
  id: number;
  written: string;
  said: string;
  matchCase: boolean;
  wholeWord: boolean;
  language: string;
  enabled: boolean;
  note: string | null;
  /** Why the core will not use this entry, or null. */
  problem: string | null;
}

/** What the form sends: an entry without an id is a new one. */
export type EntryDraft = Pick<LexiconEntry, 'written' | 'said' | 'matchCase' | 'wholeWord' | 'language' | 'enabled'> & {
  id?: number;
};

export function emptyDraft(written = ''): EntryDraft {
  return { written, said: '', matchCase: false, wholeWord: true, language: '', enabled: true };
}

type Invoke = <T>(cmd: string, args?: object) => Promise<T>;

interface ListAnswer {
  path: string;
  entries: LexiconEntry[];
  unusable: number;
}

interface ImportAnswer {
  added: number;
  updated: number;
  skipped: number;
  notes: string[];
  total: number;
}

interface ExportAnswer {
  path: string;
  written: number;
  skipped: number;
  notes: string[];
}

/** The last change and how to take it back. */
export interface Undoable {
  note: string;
  /** The entry to store again (as it was), or the id of an added one to remove. */
  restore: LexiconEntry | null;
  removeId: number | null;
  /** Where a removed entry stood in the list. */
  index: number;
}

function errorText(e: unknown): string {
  return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
}

function draftOf(entry: LexiconEntry): EntryDraft {
  const { id, written, said, matchCase, wholeWord, language, enabled } = entry;
  return { id, written, said, matchCase, wholeWord, language, enabled };
}

function entries(n: number): string {
  return n === 1 ? '1 entry' : `${n} entries`;
}

export function importMessage(a: ImportAnswer): string {
  const parts = [`Added ${entries(a.added)}`, `updated ${a.updated}`];
  if (a.skipped > 0) parts.push(`skipped ${a.skipped}`);
  const notes = a.notes.length > 0 ? ` ${a.notes.join(' ')}` : '';
  return `${parts.join(', ')}.${notes}`;
}

export function exportMessage(a: ExportAnswer): string {
  const skipped = a.skipped > 0 ? ` (${a.skipped} left out)` : '';
  const notes = a.notes.length > 0 ? ` ${a.notes.join(' ')}` : '';
  return `Wrote ${entries(a.written)} to ${a.path}${skipped}.${notes}`;
}

/**
 * Entries whose written or said text holds the query, ignoring letter case,
 * in the order of their written words (the core keeps them as they came).
 */
export function searched(entries: readonly LexiconEntry[], query: string): LexiconEntry[] {
  const q = query.trim().toLocaleLowerCase();
  const found =
    q === '' ? [...entries] : entries.filter((e) => e.written.toLocaleLowerCase().includes(q) || e.said.toLocaleLowerCase().includes(q));
  return found.sort((a, b) => a.written.localeCompare(b.written, undefined, { sensitivity: 'base' }) || a.id - b.id);
}

export class Lexicon {
  entries = $state<LexiconEntry[]>([]);
  loaded = $state(false);
  /** Where the core keeps the dictionary. */
  path = $state('');
  /** Entries in the file that the core will not use. */
  unusable = $state(0);
  /** The last failure of a list, removal, import or export. */
  error = $state<string | null>(null);
  /** The last import's or export's outcome. */
  message = $state<string | null>(null);
  undoable = $state<Undoable | null>(null);
  busy = $state(false);

  #invoke: Invoke;

  constructor(run: Invoke = invoke) {
    this.#invoke = run;
  }

  async load(): Promise<void> {
    try {
      const answer = await this.#invoke<ListAnswer>('list_lexicon');
      this.entries = answer.entries;
      this.path = answer.path;
      this.unusable = answer.unusable;
      this.error = null;
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.loaded = true;
    }
  }

  async #store(draft: EntryDraft): Promise<LexiconEntry> {
    return this.#invoke<LexiconEntry>('save_lexicon_entry', { entry: draft });
  }

  #put(entry: LexiconEntry, index = this.entries.length): void {
    const at = this.entries.findIndex((e) => e.id === entry.id);
    if (at >= 0) this.entries[at] = entry;
    else this.entries.splice(Math.min(index, this.entries.length), 0, entry);
  }

  /**
   * Adds or edits an entry; resolves to the core's refusal (for the form to
   * show), or null once it is stored.
   */
  async save(draft: EntryDraft): Promise<string | null> {
    const before = draft.id === undefined ? undefined : this.entries.find((e) => e.id === draft.id);
    let saved: LexiconEntry;
    try {
      saved = await this.#store(draft);
    } catch (e) {
      return errorText(e);
    }
    this.#put(saved);
    this.error = null;
    this.undoable = before
      ? { note: `Changed “${before.written}”.`, restore: before, removeId: null, index: 0 }
      : { note: `Added “${saved.written}”.`, restore: null, removeId: saved.id, index: 0 };
    return null;
  }

  /** Turns an entry on or off. */
  async setEnabled(entry: LexiconEntry, enabled: boolean): Promise<void> {
    const refusal = await this.save({ ...draftOf(entry), enabled });
    this.error = refusal;
  }

  async remove(entry: LexiconEntry): Promise<void> {
    const index = this.entries.findIndex((e) => e.id === entry.id);
    try {
      await this.#invoke('remove_lexicon_entry', { id: entry.id });
    } catch (e) {
      this.error = errorText(e);
      return;
    }
    this.entries = this.entries.filter((e) => e.id !== entry.id);
    this.error = null;
    this.undoable = { note: `Deleted “${entry.written}”.`, restore: entry, removeId: null, index: Math.max(0, index) };
  }

  /** Takes the last change back: a deleted entry returns with its id and place. */
  async undo(): Promise<void> {
    const last = this.undoable;
    if (!last) return;
    try {
      if (last.restore) {
        this.#put(await this.#store(draftOf(last.restore)), last.index);
      } else if (last.removeId !== null) {
        await this.#invoke('remove_lexicon_entry', { id: last.removeId });
        this.entries = this.entries.filter((e) => e.id !== last.removeId);
      }
    } catch (e) {
      this.error = errorText(e);
      return;
    }
    this.undoable = null;
    this.error = null;
  }

  async importFrom(path: string): Promise<void> {
    this.busy = true;
    this.message = null;
    try {
      const answer = await this.#invoke<ImportAnswer>('import_lexicon', { path });
      this.error = null;
      this.message = importMessage(answer);
      this.undoable = null;
      await this.load();
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.busy = false;
    }
  }

  async exportTo(path: string): Promise<void> {
    this.busy = true;
    this.message = null;
    try {
      this.message = exportMessage(await this.#invoke<ExportAnswer>('export_lexicon', { path }));
      this.error = null;
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.busy = false;
    }
  }
}
