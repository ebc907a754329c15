import { fileUrl } from '../bridge';

/**
 * A file URL for playing a file that may have been rewritten at the same
 * path: the current time is appended so the web view fetches it again.
 * (The browser transport's URL already has a query, so it joins with "&".)
 */
export function freshFileUrl(path: string, now: number = Date.now()): string {
  const url = fileUrl(path);
  return url + (url.includes('?') ? '&' : '?') + 't=' + now;
}
