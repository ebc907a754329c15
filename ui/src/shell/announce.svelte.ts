// One polite live region for the whole page: results, errors and progress
// milestones are read out by screen readers without taking the focus.
export const liveRegion = $state({ text: '' });

let pending: ReturnType<typeof setTimeout> | undefined;

/** Reads a line out; the same line twice in a row is read twice. */
export function announce(text: string): void {
  liveRegion.text = '';
  clearTimeout(pending);
  pending = setTimeout(() => (liveRegion.text = text), 50);
}
