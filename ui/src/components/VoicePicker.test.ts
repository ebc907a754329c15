import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import VoicePicker from './VoicePicker.svelte';
import { BUILTIN_VOICES } from '../stores/builtinVoices';

afterEach(cleanup);

// Role queries compute accessible names and are slow over 200 rows; read the DOM.
function open() {
  return fireEvent.click(document.querySelector('button[aria-expanded="false"]')!);
}
function options(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('[role="option"]')];
}
function option(text: string): HTMLElement {
  const found = options().find((o) => o.textContent?.includes(text));
  if (!found) throw new Error(`no option ${text}`);
  return found;
}

describe('VoicePicker', { timeout: 30_000 }, () => {
  it('shows the current voice, or the placeholder when the name matches nothing', () => {
    const { unmount } = render(VoicePicker, {
      props: { voices: BUILTIN_VOICES, value: 'en-US-AriaNeural', onChange: () => {} },
    });
    expect(screen.getByText('Aria')).toBeTruthy();
    expect(screen.getByText('English · United States')).toBeTruthy();
    unmount();
    render(VoicePicker, { props: { voices: BUILTIN_VOICES, value: 'gone-Neural', onChange: () => {} } });
    expect(screen.getByText('Select a voice')).toBeTruthy();
    expect(screen.getByText('🎙️')).toBeTruthy();
  });

  it('lists the first 200 voices with a note, filters, and picks one', async () => {
    const onChange = vi.fn();
    render(VoicePicker, { props: { voices: BUILTIN_VOICES, value: null, onChange } });
    await open();
    const search = document.querySelector<HTMLInputElement>('input[type="search"]')!;
    expect(document.activeElement).toBe(search);
    expect(options()).toHaveLength(200);
    expect(document.querySelector('.more')?.textContent).toBe('Showing first 200 of 322. Refine your search.');
    expect((document.querySelector('select[aria-label="Country"]')! as HTMLSelectElement).disabled).toBe(false);

    await fireEvent.input(search, { target: { value: 'zzzz' } });
    expect(document.querySelector('.empty')?.textContent).toBe('No voices match.');
    await fireEvent.input(search, { target: { value: '' } });

    // Each select holds only its current choice until the user reaches for it.
    const language = document.querySelector<HTMLSelectElement>('select[aria-label="Language"]')!;
    expect([...language.options].map((o) => o.text)).toEqual(['Language']);
    await fireEvent.pointerDown(language);
    expect(language.options).toHaveLength(76);
    expect(language.options[1].text).toBe('Afrikaans');
    await fireEvent.change(language, { target: { value: 'German' } });
    const rows = options();
    expect(rows).toHaveLength(10);
    expect(rows[0].textContent).toContain('German · Austria · Female');
    expect(document.querySelector('.more')).toBeNull();

    await fireEvent.click(option('Katja'));
    expect(onChange).toHaveBeenCalledWith('de-DE-KatjaNeural');
    expect(document.querySelector('[role="listbox"]')).toBeNull();

    // The filter stays as it was for the next opening.
    await open();
    expect(options()).toHaveLength(10);
    const again = document.querySelector<HTMLSelectElement>('select[aria-label="Language"]')!;
    expect([again.value, again.options.length]).toEqual(['German', 2]);
    await fireEvent.focusIn(again);
    expect(again.options).toHaveLength(76);
    expect(again.value).toBe('German');
  });

  it('offers None, marks it when nothing is chosen, and closes on an outside press', async () => {
    const onChange = vi.fn();
    render(VoicePicker, {
      props: { voices: BUILTIN_VOICES, value: null, onChange, allowNone: true, placeholder: 'None' },
    });
    await open();
    const none = option('None');
    expect(none.getAttribute('aria-selected')).toBe('true');
    await fireEvent.mouseDown(document.body);
    expect(document.querySelector('[role="listbox"]')).toBeNull();
    await open();
    await fireEvent.click(option('None'));
    expect(onChange).toHaveBeenCalledWith(null);
  });

  it('works from the keyboard as a list box: arrows, Home, End, type-ahead, Enter', async () => {
    // Letters typed within a moment of each other add up; apart, they start afresh.
    let now = 1_000_000;
    const clock = vi.spyOn(Date, 'now').mockImplementation(() => now);
    const onChange = vi.fn();
    render(VoicePicker, { props: { voices: BUILTIN_VOICES, value: 'de-DE-KatjaNeural', onChange } });
    const button = document.querySelector<HTMLButtonElement>('button[aria-expanded]')!;
    await fireEvent.keyDown(button, { key: 'ArrowDown' });
    const search = document.querySelector<HTMLInputElement>('input[type="search"]')!;
    await vi.waitFor(() => expect(document.activeElement).toBe(search));
    await fireEvent.input(search, { target: { value: 'german' } });
    const focused = () => (document.activeElement as HTMLElement).querySelector('.name')?.textContent;

    // Down enters the list at the current voice.
    await fireEvent.keyDown(search, { key: 'ArrowDown' });
    expect(focused()).toBe('Katja');
    const list = document.querySelector('[role="listbox"]')!;
    await fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(focused()).toBe('Killian');
    await fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    expect(focused()).toBe('Ingrid');
    await fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(options().at(-1)).toBe(document.activeElement);
    await fireEvent.keyDown(document.activeElement!, { key: 'c' });
    expect(focused()).toBe('Conrad');
    // Up from the first row goes back to the search field.
    await fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    await fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(search);
    expect(list.isConnected).toBe(true);

    await fireEvent.keyDown(search, { key: 'ArrowDown' });
    now += 5000;
    await fireEvent.keyDown(document.activeElement!, { key: 'k' });
    expect(focused()).toBe('Killian');
    now += 100;
    await fireEvent.keyDown(document.activeElement!, { key: 'a' });
    expect(focused()).toBe('Katja');
    now += 5000;
    await fireEvent.keyDown(document.activeElement!, { key: 'k' });
    expect(focused()).toBe('Killian');
    // A button's Enter is its click.
    await fireEvent.click(document.activeElement!);
    expect(onChange).toHaveBeenCalledWith('de-DE-KillianNeural');
    expect(document.activeElement).toBe(button);
    clock.mockRestore();
  });
});
