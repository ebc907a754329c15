import { afterEach, describe, expect, it, vi } from 'vitest';
import { withExtension } from './index';

type Bridge = typeof import('./index');

async function loadBridge(desktop?: (message: unknown) => Promise<unknown>): Promise<Bridge> {
  vi.resetModules();
  if (desktop) window.webkit = { messageHandlers: { narrafon: { postMessage: desktop } } };
  else delete window.webkit;
  return import('./index');
}

afterEach(() => {
  delete window.webkit;
  vi.unstubAllGlobals();
});

describe('desktop transport', () => {
  it('posts {cmd, args} and unwraps the envelope', async () => {
    const post = vi.fn(async (message: unknown) => {
      const { cmd } = message as { cmd: string };
      return cmd === 'cache_size' ? { ok: true, value: { bytes: 1, files: 1 } } : { ok: false, error: 'No voice selected.' };
    });
    const b = await loadBridge(post);
    await expect(b.invoke('cache_size')).resolves.toEqual({ bytes: 1, files: 1 });
    expect(post).toHaveBeenCalledWith({ cmd: 'cache_size', args: {} });
    await expect(b.invoke('generate_audio', { chunks: [] })).rejects.toBe('No voice selected.');
  });

  it('asks the shell for dialogs and encodes file paths segment by segment', async () => {
    const post = vi.fn(async () => ({ ok: true, value: null }));
    const b = await loadBridge(post);
    await expect(b.pickFolder()).resolves.toBeNull();
    await b.saveDialog('/home/u/voiceover.mp3', [{ name: 'MP3 Audio', extensions: ['mp3'] }]);
    expect(post).toHaveBeenNthCalledWith(1, { dialog: 'pickFolder' });
    expect(post).toHaveBeenNthCalledWith(2, {
      dialog: 'save',
      defaultPath: '/home/u/voiceover.mp3',
      filters: [{ name: 'MP3 Audio', extensions: ['mp3'] }],
    });
    // The file manager shows where a recent voice-over was saved.
    expect(b.canReveal).toBe(true);
    await b.revealPath('/home/u/Narrafon-1/voiceover.mp3');
    expect(post).toHaveBeenNthCalledWith(3, { dialog: 'reveal', path: '/home/u/Narrafon-1/voiceover.mp3' });
    expect(b.fileUrl('/home/u/.cache/my job#1/out?.mp3')).toBe(
      'narrafon-file://local/home/u/.cache/my%20job%231/out%3F.mp3',
    );
  });

  it('asks the shell for a file to open and checks it with the core', async () => {
    const answers: Record<string, unknown> = {
      open: { ok: true, value: '/home/u/Books/novel.epub' },
      inspect_path: { ok: true, value: { path: '/home/u/Books/novel.epub', absolute: true, exists: true, folder: false } },
    };
    const post = vi.fn(async (message: unknown) => {
      const m = message as { dialog?: string; cmd?: string };
      return answers[m.dialog ?? m.cmd ?? ''];
    });
    const b = await loadBridge(post);
    const filters = [{ name: 'Books', extensions: ['epub'] }];
    await expect(b.pickFile('Open a file', '/home/u/Books/', undefined, filters)).resolves.toBe('/home/u/Books/novel.epub');
    expect(post).toHaveBeenNthCalledWith(1, { dialog: 'open', title: 'Open a file', defaultPath: '/home/u/Books/', filters });
    expect(post).toHaveBeenNthCalledWith(2, { cmd: 'inspect_path', args: { path: '/home/u/Books/novel.epub' } });
    // Gone between the dialog and the check: refused with the core's facts.
    answers.inspect_path = { ok: true, value: { path: '/home/u/Books/novel.epub', absolute: true, exists: false, folder: false } };
    await expect(b.pickFile('Open a file', 'relative/place')).rejects.toBe('There is no file /home/u/Books/novel.epub.');
    expect(post).toHaveBeenNthCalledWith(3, { dialog: 'open', title: 'Open a file', defaultPath: null, filters: [] });
    answers.open = { ok: true, value: null };
    await expect(b.pickFile('Open a file')).resolves.toBeNull();
  });

  it('delivers events pushed by the shell until unsubscribed', async () => {
    const b = await loadBridge(async () => ({ ok: true, value: null }));
    const seen: unknown[] = [];
    const off = b.listen<{ completed: number }>('generation-progress', (p) => seen.push(p));
    window.__narrafonEvent?.('generation-progress', { completed: 1, total: 3 });
    window.__narrafonEvent?.('podcast-progress', { completed: 9, total: 9 });
    off();
    window.__narrafonEvent?.('generation-progress', { completed: 2, total: 3 });
    expect(seen).toEqual([{ completed: 1, total: 3 }]);
  });
});

describe('HTTP transport', () => {
  it('posts JSON to /api/invoke and rejects with the error text', async () => {
    const fetchMock = vi.fn(async (_url: string, init: RequestInit) => {
      const body = JSON.parse(String(init.body));
      const reply = body.cmd === 'chunk_text' ? { ok: true, value: ['a'] } : { ok: false, error: 'cache error: gone (os error 2)' };
      return new Response(JSON.stringify(reply), { status: 200 });
    });
    vi.stubGlobal('fetch', fetchMock);
    const b = await loadBridge();
    await expect(b.invoke('chunk_text', { script: 'a' })).resolves.toEqual(['a']);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/api/invoke');
    expect(init.method).toBe('POST');
    expect((init.headers as Record<string, string>)['Content-Type']).toBe('application/json');
    expect(JSON.parse(String(init.body))).toEqual({ cmd: 'chunk_text', args: { script: 'a' } });
    await expect(b.invoke('clear_cache')).rejects.toBe('cache error: gone (os error 2)');
  });

  it('turns a refused request into a readable string', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('Forbidden', { status: 403, statusText: 'Forbidden' })));
    const b = await loadBridge();
    const error = await b.invoke('cache_size').catch((e: unknown) => e);
    expect(typeof error).toBe('string');
    expect(error).toContain('403');
  });

  it('builds file URLs for /api/file', async () => {
    const b = await loadBridge();
    expect(b.fileUrl('/tmp/a b/c.mp3')).toBe('/api/file?path=%2Ftmp%2Fa%20b%2Fc.mp3');
    const { freshFileUrl } = await import('../lib/files');
    expect(freshFileUrl('/tmp/x.mp3', 42)).toBe('/api/file?path=%2Ftmp%2Fx.mp3&t=42');
  });

  it('prompts in the page for paths: full default, relative refused, overwrite asked', async () => {
    // A stand-in core: home is /home/u, /home/u/taken.mp3 exists, /nope is missing.
    const info = (path: string) => ({
      path,
      absolute: path.startsWith('/'),
      exists: path === '/home/u/taken.mp3' || path === '/home/u',
      folder: path === '/home/u',
      writable: path.startsWith('/home/u'),
      parentFolder: !path.startsWith('/nope'),
      parentWritable: path.startsWith('/home/u/'),
    });
    vi.stubGlobal(
      'fetch',
      vi.fn(async (_url: string, init: RequestInit) => {
        const { cmd, args } = JSON.parse(String(init.body));
        const value = cmd === 'home_folder' ? '/home/u' : info(args.path);
        return new Response(JSON.stringify({ ok: true, value }), { status: 200 });
      }),
    );
    const b = await loadBridge();
    const settle = () => new Promise((r) => setTimeout(r, 0));
    const input = () => document.querySelector<HTMLInputElement>('.nf-prompt input')!;
    const message = () => document.querySelector<HTMLElement>('.nf-prompt-message')!;
    const button = (text: string) =>
      [...document.querySelectorAll<HTMLButtonElement>('.nf-prompt button')].find((x) => x.textContent === text)!;
    const type = (value: string) => {
      input().value = value;
      input().dispatchEvent(new Event('input'));
      input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    };

    const chosen = b.saveDialog('voiceover.mp3', [{ name: 'MP3 Audio', extensions: ['mp3'] }]);
    await settle();
    expect(input().value).toBe('/home/u/voiceover.mp3');
    type('out.mp3');
    await settle();
    expect(message().hidden).toBe(false);
    expect(message().textContent).toContain('full path');
    type('/nope/out.mp3');
    await settle();
    expect(message().textContent).toBe('The folder /nope does not exist.');
    type('/home/u/taken.mp3');
    await settle();
    expect(message().textContent).toBe('taken.mp3 already exists in /home/u. Replace it?');
    expect(document.querySelector('.nf-prompt')).not.toBeNull();
    button('Replace').click();
    await expect(chosen).resolves.toBe('/home/u/taken.mp3');
    expect(document.querySelector('.nf-prompt')).toBeNull();

    const fresh = b.saveDialog('/home/u/new.mp3', []);
    await settle();
    input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await expect(fresh).resolves.toBe('/home/u/new.mp3');

    const folder = b.pickFolder(null);
    await settle();
    expect(input().value).toBe('/home/u');
    type('/home/u/taken.mp3');
    await settle();
    expect(message().textContent).toBe('/home/u/taken.mp3 is not a folder.');
    button('Cancel').click();
    await expect(folder).resolves.toBeNull();
  });
});

describe('save paths', () => {
  const MP3 = [{ name: 'MP3 Audio', extensions: ['mp3'] }];
  it.each([
    ['/home/u/talk', '/home/u/talk.mp3'],
    ['/home/u/talk.mp3', '/home/u/talk.mp3'],
    ['/home/u/talk.MP3', '/home/u/talk.MP3'],
    ['/home/u/my.show/talk', '/home/u/my.show/talk.mp3'],
    ['/home/u/talk.', '/home/u/talk.mp3'],
    ['/home/u/', '/home/u/'],
  ])('%s is saved as %s', (typed, saved) => {
    expect(withExtension(typed, MP3)).toBe(saved);
  });
  it('leaves a path alone without a filter', () => {
    expect(withExtension('/home/u/notes', [])).toBe('/home/u/notes');
  });
});
