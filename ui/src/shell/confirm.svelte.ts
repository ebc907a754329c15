// Asking before a destructive step: one question at a time, answered in the
// page's own dialog (the shell renders it).

export interface Question {
  title: string;
  message: string;
  /** The label of the button that goes ahead, e.g. "Clear cache". */
  confirmLabel: string;
  /** A second way ahead, shown before the first (e.g. "Add at cursor"). */
  otherLabel?: string;
  /** The label of the button that steps back; "Keep" unless given. */
  cancelLabel?: string;
}

/** Which button answered: the main one, the second way ahead, or none. */
export type Choice = 'confirm' | 'other' | null;

interface Pending extends Question {
  answer: (choice: Choice) => void;
}

export const confirmState = $state<{ pending: Pending | null }>({ pending: null });

/** Resolves with the button chosen; null when the user steps back. */
export function askChoice(question: Question): Promise<Choice> {
  confirmState.pending?.answer(null);
  return new Promise((resolve) => {
    confirmState.pending = {
      ...question,
      answer: (choice) => {
        confirmState.pending = null;
        resolve(choice);
      },
    };
  });
}

/** Resolves true when the user goes ahead, false when they step back. */
export async function askConfirm(question: Question): Promise<boolean> {
  return (await askChoice(question)) === 'confirm';
}
