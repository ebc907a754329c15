import { afterEach, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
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
