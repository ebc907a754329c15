// The keys of the two job pages: Ctrl+Enter generates, Space plays or pauses
// the result when no field or button has the focus, Escape cancels a running
// job once the user confirms. The page marks its buttons with
// data-shortcut="generate" and data-shortcut="cancel"; the result player is
// the page's own.

export interface ShortcutDeps {
  /** Asks before cancelling; resolves true to go ahead. */
  confirmCancel: () => Promise<boolean>;
}

const TEXT_FIELD = 'input, textarea, select, [contenteditable="true"]';
const PRESSABLE = 'button, a[href], [role="option"], [role="button"], summary';

function enabledButton(root: ParentNode, name: string): HTMLButtonElement | null {
  const button = root.querySelector<HTMLButtonElement>(`[data-shortcut="${name}"]`);
  return button && !button.disabled ? button : null;
}

/** Handles one key press on the page; returns whether it was a shortcut. */
export function onShortcutKey(event: KeyboardEvent, root: ParentNode | undefined, deps: ShortcutDeps): boolean {
  if (!root || event.defaultPrevented || event.altKey) return false;
  const target = event.target instanceof Element ? event.target : null;
  // A modal dialog over the page keeps its keys.
  if (document.querySelector('[aria-modal="true"]')) return false;

  if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
    const button = enabledButton(root, 'generate');
    if (!button) return false;
    event.preventDefault();
    button.click();
    return true;
  }
  if (event.key === 'Escape') {
    const button = enabledButton(root, 'cancel');
    if (!button) return false;
    event.preventDefault();
    void deps.confirmCancel().then((yes) => {
      if (yes && button.isConnected) button.click();
    });
    return true;
  }
  if (event.key === ' ' && !event.ctrlKey && !event.metaKey) {
    if (target?.closest(TEXT_FIELD) || target?.closest(PRESSABLE)) return false;
    const play = root.querySelector<HTMLButtonElement>('.player button.play');
    if (!play) return false;
    event.preventDefault();
    play.click();
    return true;
  }
  return false;
}
