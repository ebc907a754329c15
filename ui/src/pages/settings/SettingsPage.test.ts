import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  pickFolder: vi.fn(),
}));
vi.mock('../../bridge', () => bridge);

import { setDefaultOutputFolder, setDefaultVoiceShortName, settings } from '../../stores';
import SettingsPage from './SettingsPage.svelte';
import ConfirmDialog from '../../shell/ConfirmDialog.svelte';

afterEach(cleanup);
beforeEach(() => {
  bridge.invoke.mockReset();
  bridge.pickFolder.mockReset();
  setDefaultOutputFolder(null);
});

const line = () => screen.getByTestId('cache-size').textContent;

/** Presses the page's "Clear cache" and answers the question it asks. */
async function clearCache(yes = true) {
  await fireEvent.click(screen.getByRole('button', { name: 'Clear cache' }));
  const dialog = await screen.findByRole('alertdialog', { name: 'Clear the cache?' });
  await fireEvent.click(within(dialog).getByRole('button', { name: yes ? 'Clear cache' : 'Keep' }));
}

/** Commands answer from a table of queued results (a function throws its text). */
function answers(table: Record<string, unknown[]>) {
  bridge.invoke.mockImplementation(async (cmd: string) => {
    const next = table[cmd]?.shift();
    if (typeof next === 'function') throw next();
    return next;
  });
}

describe('cached audio', () => {
  it('shows the size, clears, and asks for the size again', async () => {
    answers({ cache_size: [{ bytes: 3 * 1024 * 1024, files: 1 }, { bytes: 0, files: 0 }], clear_cache: [1] });
    render(SettingsPage);
    render(ConfirmDialog);
    await vi.waitFor(() => expect(line()).toBe('3.0 MB across 1 file (previews + jobs).'));
    // Asked first: stepping back clears nothing.
    await clearCache(false);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(bridge.invoke.mock.calls.map((c) => c[0])).toEqual(['cache_size']);
    await clearCache();
    await vi.waitFor(() => expect(screen.getByTestId('clear-message').textContent).toBe('Cleared 1 cached file.'));
    expect(line()).toBe('0 MB across 0 files (previews + jobs).');
    expect(bridge.invoke.mock.calls.map((c) => c[0])).toEqual(['cache_size', 'clear_cache', 'cache_size']);
  });

  it('an unknown size and a failed clear', async () => {
    answers({ cache_size: [() => 'walk failed'], clear_cache: [() => 'busy'] });
    render(SettingsPage);
    render(ConfirmDialog);
    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledTimes(1));
    expect(line()).toBe('Voice previews and finished job files stored on disk.');
    await clearCache();
    await vi.waitFor(() => expect(screen.getByTestId('clear-message').textContent).toBe('Failed: busy'));
    expect(bridge.invoke.mock.calls.map((c) => c[0])).toEqual(['cache_size', 'clear_cache']);
    expect((screen.getByRole('button', { name: 'Clear cache' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('reads "Clearing…" and is disabled while a clear runs', async () => {
    let finish!: (n: number) => void;
    bridge.invoke.mockImplementation((cmd: string) =>
      cmd === 'clear_cache' ? new Promise((r) => (finish = r)) : Promise.resolve({ bytes: 0, files: 0 }),
    );
    render(SettingsPage);
    render(ConfirmDialog);
    await clearCache();
    const busy = screen.getByRole('button', { name: 'Clearing…' }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    finish(12345);
    await vi.waitFor(() => expect(screen.getByTestId('clear-message').textContent).toBe('Cleared 12345 cached files.'));
  });
});

describe('default output folder', () => {
  it('is chosen, kept when the picker is cancelled, and cleared with the cross', async () => {
    answers({ cache_size: [{ bytes: 0, files: 0 }] });
    render(SettingsPage);
    const folder = () => screen.getByTestId('output-folder').textContent?.trim();
    expect(folder()).toBe("Not set — you'll choose each time.");
    expect(screen.queryByRole('button', { name: 'Clear' })).toBeNull();

    bridge.pickFolder.mockResolvedValueOnce('/home/u/Voice-overs');
    await fireEvent.click(screen.getByRole('button', { name: 'Choose…' }));
    await vi.waitFor(() => expect(folder()).toBe('/home/u/Voice-overs'));

    bridge.pickFolder.mockResolvedValueOnce(null);
    await fireEvent.click(screen.getByRole('button', { name: 'Choose…' }));
    await Promise.resolve();
    expect(settings.defaultOutputFolder).toBe('/home/u/Voice-overs');

    await fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(settings.defaultOutputFolder).toBeNull();
    expect(folder()).toBe("Not set — you'll choose each time.");
  });
});

describe('default voice', () => {
  it('stores the chosen short name, and null for "None"', async () => {
    answers({ cache_size: [{ bytes: 0, files: 0 }] });
    setDefaultVoiceShortName(null);
    render(SettingsPage);
    // Named by what it picks for, then the words it shows.
    const picker = () => screen.getByRole('button', { name: /^Default voice: / });
    expect(picker().textContent).toContain('None');

    await fireEvent.click(picker());
    await fireEvent.input(screen.getByPlaceholderText('Search voices…'), { target: { value: 'katja' } });
    await fireEvent.click(screen.getByRole('option', { name: /Katja/ }));
    expect(settings.defaultVoiceShortName).toBe('de-DE-KatjaNeural');
    expect(picker().textContent).toContain('Katja');

    await fireEvent.click(picker());
    await fireEvent.click(screen.getByRole('option', { name: /None/ }));
    expect(settings.defaultVoiceShortName).toBeNull();
    expect(picker().textContent).toContain('None');
  });
});

describe('preferences', () => {
  it('stores the theme, the chunk-file switch and the prune limit as a number', async () => {
    answers({ cache_size: [{ bytes: 0, files: 0 }] });
    render(SettingsPage);
    await fireEvent.click(screen.getByRole('button', { name: 'Light' }));
    expect(settings.theme).toBe('light');
    await fireEvent.click(screen.getByRole('switch', { name: 'Keep temporary chunk files' }));
    expect(settings.keepTempFiles).toBe(true);
    const select = screen.getByLabelText('Auto-prune cache') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(['Off', '250 MB', '500 MB', '1 GB', '2 GB']);
    expect(select.value).toBe('500');
    await fireEvent.change(select, { target: { value: '2048' } });
    expect(settings.autoPruneCacheMB).toBe(2048);
    const stored = JSON.parse(localStorage.getItem('narrafon-settings')!);
    expect(stored).toMatchObject({ state: { theme: 'light', keepTempFiles: true, autoPruneCacheMB: 2048 }, version: 0 });
  });
});

describe('loudness', () => {
  it('offers the four levels, stores a choice through the core and shows a refusal', async () => {
    answers({
      cache_size: [{ bytes: 0, files: 0 }],
      set_engine_settings: [{ voiceSource: 'auto', loudness: 'audiobook' }, () => 'failed to write engine settings: disk full'],
    });
    render(SettingsPage);
    const select = screen.getByLabelText('Loudness') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual([
      'Off',
      'Podcast −16 LUFS',
      'Audiobook −19 LUFS',
      'Broadcast −23 LUFS',
    ]);
    expect(select.value).toBe('podcast');
    await fireEvent.change(select, { target: { value: 'audiobook' } });
    expect(bridge.invoke).toHaveBeenCalledWith('set_engine_settings', { loudness: 'audiobook' });
    expect(select.value).toBe('audiobook');
    expect(screen.queryByTestId('loudness-error')).toBeNull();

    await fireEvent.change(select, { target: { value: 'off' } });
    expect((await screen.findByTestId('loudness-error')).textContent).toBe('failed to write engine settings: disk full');
    expect(select.value).toBe('audiobook');
  });
});

describe('simultaneous requests', () => {
  it('sends the chosen count, and null for the default, through the core', async () => {
    answers({
      cache_size: [{ bytes: 0, files: 0 }],
      set_engine_settings: [{ voiceSource: 'auto', simultaneousRequests: 5 }, { voiceSource: 'auto' }],
    });
    render(SettingsPage);
    const select = screen.getByLabelText('Simultaneous requests') as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(['', '1', '2', '3', '4', '5', '6', '7', '8']);
    await fireEvent.change(select, { target: { value: '5' } });
    await vi.waitFor(() => expect(select.value).toBe('5'));
    await fireEvent.change(select, { target: { value: '' } });
    await vi.waitFor(() => expect(select.value).toBe(''));
    const sent = bridge.invoke.mock.calls.filter((c) => c[0] === 'set_engine_settings').map((c) => c[1]);
    expect(sent).toEqual([{ simultaneousRequests: 5 }, { simultaneousRequests: null }]);
  });
});
