// Each character's colour, by position in the cast, repeating after six.
export const CHARACTER_GRADIENTS = [
  'linear-gradient(135deg, #667eea 0%, #764ba2 100%)',
  'linear-gradient(135deg, #f093fb 0%, #f5576c 100%)',
  'linear-gradient(135deg, #4facfe 0%, #00f2fe 100%)',
  'linear-gradient(135deg, #43e97b 0%, #38f9d7 100%)',
  'linear-gradient(135deg, #fa709a 0%, #fee140 100%)',
  'linear-gradient(135deg, #30cfd0 0%, #330867 100%)',
] as const;

export function characterGradient(position: number): string {
  const n = CHARACTER_GRADIENTS.length;
  return CHARACTER_GRADIENTS[((position % n) + n) % n];
}

/** The avatar's letter: the name's first character upper-cased, "?" for no name. */
export function avatarLetter(name: string): string {
  const first = [...name.trim()][0];
  return first === undefined ? '?' : first.toUpperCase();
}
