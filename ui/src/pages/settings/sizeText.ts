// How much the working folders hold, and the cache limit choices.

const MB = 1024 * 1024;

export function sizeText(bytes: number): string {
  if (!(bytes > 0)) return '0 MB';
  const m = bytes / MB;
  if (m < 1) return `${Math.round(bytes / 1024)} KB`;
  if (m < 1024) return `${m.toFixed(1)} MB`;
  return `${(m / 1024).toFixed(2)} GB`;
}

export const PRUNE_CHOICES: { label: string; mb: number }[] = [
  { label: 'Off', mb: 0 },
  { label: '250 MB', mb: 250 },
  { label: '500 MB', mb: 500 },
  { label: '1 GB', mb: 1024 },
  { label: '2 GB', mb: 2048 },
];

export function cachedAudioLine(size: { bytes: number; files: number } | null, locale?: string): string {
  if (!size) return 'Voice previews and finished job files stored on disk.';
  const files = new Intl.NumberFormat(locale).format(size.files);
  return `${sizeText(size.bytes)} across ${files} ${size.files === 1 ? 'file' : 'files'} (previews + jobs).`;
}

export function clearedMessage(n: number): string {
  return `Cleared ${n} cached ${n === 1 ? 'file' : 'files'}.`;
}
