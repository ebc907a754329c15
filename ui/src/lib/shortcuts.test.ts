import { afterEach, describe, expect, it, vi } from 'vitest';
import { onShortcutKey } from './shortcuts';

afterEach(() => {
  document.body.innerHTML = '';
});

function page(html: string) {
  document.body.innerHTML = `<main>${html}</main>`;
  const root = document.querySelector('main')!;
  const clicks: string[] = [];
  for (const b of root.querySelectorAll('button')) b.addEventListener('click', () => clicks.push(b.dataset.shortcut ?? b.className));
  return { root, clicks };
}

function press(key: string, init: KeyboardEventInit = {}, target: Element = document.body) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  Object.defineProperty(event, 'target', { value: target });
  return event;
}

describe('page shortcuts', () => {
  const yes = { confirmCancel: vi.fn(async () => true) };

  it('Ctrl+Enter presses an enabled generate button, from a text field too', () => {
    const { root, clicks } = page('<textarea></textarea><button data-shortcut="generate">Generate</button>');
    expect(onShortcutKey(press('Enter', { ctrlKey: true }, root.querySelector('textarea')!), root, yes)).toBe(true);
    expect(onShortcutKey(press('Enter'), root, yes)).toBe(false);
    root.querySelector('button')!.disabled = true;
    expect(onShortcutKey(press('Enter', { ctrlKey: true }), root, yes)).toBe(false);
    expect(clicks).toEqual(['generate']);
  });

  it('Escape cancels only after the user confirms', async () => {
    const { root, clicks } = page('<button data-shortcut="cancel">Cancel</button>');
    const no = { confirmCancel: vi.fn(async () => false) };
    expect(onShortcutKey(press('Escape'), root, no)).toBe(true);
    await Promise.resolve();
    expect(clicks).toEqual([]);
    expect(onShortcutKey(press('Escape'), root, yes)).toBe(true);
    await vi.waitFor(() => expect(clicks).toEqual(['cancel']));
  });

  it('Space plays the result unless a field or button has the focus', () => {
    const { root, clicks } = page('<input><button class="other">x</button><div class="player"><button class="play">Play</button></div>');
    expect(onShortcutKey(press(' '), root, yes)).toBe(true);
    expect(onShortcutKey(press(' ', {}, root.querySelector('input')!), root, yes)).toBe(false);
    expect(onShortcutKey(press(' ', {}, root.querySelector('.other')!), root, yes)).toBe(false);
    expect(clicks).toEqual(['play']);
  });

  it('leaves every key to an open dialog', () => {
    const { root, clicks } = page('<button data-shortcut="generate">Generate</button><div aria-modal="true"></div>');
    expect(onShortcutKey(press('Enter', { ctrlKey: true }), root, yes)).toBe(false);
    expect(clicks).toEqual([]);
  });
});
