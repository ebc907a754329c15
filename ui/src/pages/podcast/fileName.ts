// Where "Download MP3" proposes to save the podcast (the core proposes the name).

/** The file name inside the default output folder, or alone when there is none. */
export function defaultSavePath(fileName: string, folder: string | null): string {
  if (folder === null || folder === '') return fileName;
  return folder.endsWith('/') ? folder + fileName : `${folder}/${fileName}`;
}
