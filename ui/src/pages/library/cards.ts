// Small texts and choices of the library's cards and count line.

export function showingLine(shown: number, total: number): string {
  return `Showing ${shown} of ${total} ${total === 1 ? 'voice' : 'voices'}`;
}

/** Female voices get the pink badge, every other value the sky-blue one. */
export function genderTone(gender: string): 'female' | 'other' {
  return gender.toLowerCase() === 'female' ? 'female' : 'other';
}
