import { afterEach, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import AudioPlayer from './AudioPlayer.svelte';

afterEach(cleanup);

it('loads metadata only, shows times, and starts over for a new file', async () => {
  const { container, rerender } = render(AudioPlayer, { props: { url: '/api/file?path=a.mp3&t=1' } });
  const audio = container.querySelector('audio')!;
  expect(audio.getAttribute('preload')).toBe('metadata');
  const position = () => screen.getByTestId('player-position').textContent;
  const duration = () => screen.getByTestId('player-duration').textContent;
  expect([position(), duration()]).toEqual(['0:00', '0:00']);

  Object.defineProperty(audio, 'duration', { configurable: true, get: () => 3725 });
  await fireEvent(audio, new Event('loadedmetadata'));
  audio.currentTime = 187.4;
  await fireEvent(audio, new Event('timeupdate'));
  expect([position(), duration()]).toEqual(['3:07', '62:05']);
  const slider = screen.getByLabelText('Seek') as HTMLInputElement;
  expect([slider.max, slider.step]).toEqual(['3725', '0.1']);

  await fireEvent(audio, new Event('play'));
  expect(screen.getByRole('button', { name: 'Pause' })).toBeTruthy();

  await rerender({ url: '/api/file?path=b.mp3&t=2' });
  expect([position(), duration()]).toEqual(['0:00', '0:00']);
  expect(screen.getByRole('button', { name: 'Play' })).toBeTruthy();
});

it('plays desktop file URLs from a fetched Blob and releases it for a new file', async () => {
  const fetched: string[] = [];
  const revoked: string[] = [];
  let made = 0;
  vi.stubGlobal('fetch', async (url: string) => {
    fetched.push(url);
    return new Response(new Blob([new Uint8Array([0xff, 0xf3])]), { status: 200 });
  });
  const create = vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:test/${++made}`);
  const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation((u) => void revoked.push(u));
  try {
    const { container, rerender } = render(AudioPlayer, {
      props: { url: 'narrafon-file://local/tmp/a.mp3?t=1' },
    });
    const audio = container.querySelector('audio')!;
    await waitFor(() => expect(audio.getAttribute('src')).toBe('blob:test/1'));
    await rerender({ url: 'narrafon-file://local/tmp/b.mp3?t=2' });
    await waitFor(() => expect(audio.getAttribute('src')).toBe('blob:test/2'));
    expect(fetched).toEqual(['narrafon-file://local/tmp/a.mp3?t=1', 'narrafon-file://local/tmp/b.mp3?t=2']);
    expect(revoked).toEqual(['blob:test/1']);
  } finally {
    create.mockRestore();
    revoke.mockRestore();
    vi.unstubAllGlobals();
  }
});

// WebKitGTK reports 0 s at "loadedmetadata" for an MP3 without a length
// header and the real length at the next "progress", with no "durationchange".
it('takes a duration learnt after the metadata, without a durationchange', async () => {
  const { container } = render(AudioPlayer, { props: { url: '/api/file?path=long.mp3&t=1' } });
  const audio = container.querySelector('audio')!;
  let length = 0;
  Object.defineProperty(audio, 'duration', { configurable: true, get: () => length });
  await fireEvent(audio, new Event('durationchange'));
  await fireEvent(audio, new Event('loadedmetadata'));
  expect(screen.getByTestId('player-duration').textContent).toBe('0:00');
  length = 2700.048;
  await fireEvent(audio, new Event('progress'));
  expect(screen.getByTestId('player-duration').textContent).toBe('45:00');
  expect((screen.getByLabelText('Seek') as HTMLInputElement).max).toBe('2700.048');
});
