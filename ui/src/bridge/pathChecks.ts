// In a browser the user types the path of a file or folder on the machine
// that runs the core. Before a typed path is taken, the core is asked what is
// there, and these rules turn its answer into a refusal, a question or a yes.

/** What `inspect_path` tells about a path. */
export interface PathInfo {
  path: string;
  absolute: boolean;
  exists: boolean;
  folder: boolean;
  writable: boolean;
  parentFolder: boolean;
  parentWritable: boolean;
}

export type Verdict =
  | { kind: 'ok' }
  | { kind: 'refuse'; message: string }
  | { kind: 'ask'; message: string; confirm: string };

export const RELATIVE_REFUSAL = 'Enter a full path that starts with /. A bare name would land in the server’s working folder.';

/** A path that names one place whatever the server's working folder is. */
export function isAbsolutePath(path: string): boolean {
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\');
}

function parentOf(path: string): string {
  const cut = path.replace(/[\\/]+$/, '').search(/[\\/][^\\/]*$/);
  return cut <= 0 ? '/' : path.slice(0, cut);
}

function nameOf(path: string): string {
  return path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? path;
}

/** Where a file is to be saved. */
export function saveVerdict(info: PathInfo): Verdict {
  if (!info.absolute) return { kind: 'refuse', message: RELATIVE_REFUSAL };
  if (info.folder) return { kind: 'refuse', message: `${info.path} is a folder. Add a file name to the path.` };
  const parent = parentOf(info.path);
  if (!info.parentFolder) return { kind: 'refuse', message: `The folder ${parent} does not exist.` };
  if (!info.parentWritable) return { kind: 'refuse', message: `You cannot save into ${parent}: it is not writable.` };
  if (info.exists) {
    if (!info.writable) return { kind: 'refuse', message: `${info.path} is read-only and cannot be replaced.` };
    return { kind: 'ask', message: `${nameOf(info.path)} already exists in ${parent}. Replace it?`, confirm: 'Replace' };
  }
  return { kind: 'ok' };
}

/** A folder to save into from now on. */
export function folderVerdict(info: PathInfo): Verdict {
  if (!info.absolute) return { kind: 'refuse', message: RELATIVE_REFUSAL };
  if (!info.exists) return { kind: 'refuse', message: `The folder ${info.path} does not exist.` };
  if (!info.folder) return { kind: 'refuse', message: `${info.path} is not a folder.` };
  if (!info.writable) return { kind: 'refuse', message: `You cannot save into ${info.path}: it is not writable.` };
  return { kind: 'ok' };
}

/** A file to be read. */
export function openVerdict(info: PathInfo): Verdict {
  if (!info.absolute) return { kind: 'refuse', message: RELATIVE_REFUSAL };
  if (!info.exists) return { kind: 'refuse', message: `There is no file ${info.path}.` };
  if (info.folder) return { kind: 'refuse', message: `${info.path} is a folder. Add a file name to the path.` };
  return { kind: 'ok' };
}
