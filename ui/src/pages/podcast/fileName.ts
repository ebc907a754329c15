// Where "Download MP3" proposes to save the podcast.

/** "My Show! #1" -> "My_Show_1.mp3"; a name with no letters or digits -> "podcast.mp3". */
export function podcastFileName(podcastName: string): string {
  const base = podcastName
    .trim()
    .replace(/[^A-Za-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
  return `${base === '' ? 'podcast' : base}.mp3`;
}

/** The file name inside the default output folder, or alone when there is none. */
export function defaultSavePath(fileName: string, folder: string | null): string {
  if (folder === null || folder === '') return fileName;
  return folder.endsWith('/') ? folder + fileName : `${folder}/${fileName}`;
}
