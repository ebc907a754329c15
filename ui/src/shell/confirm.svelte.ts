// Asking before a destructive step: one question at a time, answered in the
// page's own dialog (the shell renders it).

export interface Question {
  title: string;
  message: string;
  /** The label of the button that goes ahead, e.g. "Clear cache". */
  confirmLabel: string;
}

interface Pending extends Question {
  answer: (yes: boolean) => void;
}

export const confirmState = $state<{ pending: Pending | null }>({ pending: null });

/** Resolves true when the user goes ahead, false when they step back. */
export function askConfirm(question: Question): Promise<boolean> {
  confirmState.pending?.answer(false);
  return new Promise((resolve) => {
    confirmState.pending = {
      ...question,
      answer: (yes) => {
        confirmState.pending = null;
        resolve(yes);
      },
    };
  });
}
