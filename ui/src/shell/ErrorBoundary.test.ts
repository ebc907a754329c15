import { afterEach, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import BoundaryHarness from './fixtures/BoundaryHarness.svelte';
import { fault } from './fixtures/fault.svelte';

afterEach(cleanup);

it('shows the error screen for a drawing fault and draws again on "Try again"', async () => {
  const log = vi.spyOn(console, 'error').mockImplementation(() => {});
  render(BoundaryHarness);
  expect(screen.getByText('Something went wrong')).toBeTruthy();
  expect(screen.getByText('Cannot read the script')).toBeTruthy();
  expect(log).toHaveBeenCalledWith('[ErrorBoundary]', expect.any(Error));

  // A persistent fault shows the screen again.
  await fireEvent.click(screen.getByText('Try again'));
  expect(screen.getByText('Something went wrong')).toBeTruthy();

  fault.on = false;
  await fireEvent.click(screen.getByText('Try again'));
  expect(screen.getByText('Drawn fine')).toBeTruthy();
  expect(screen.queryByText('Something went wrong')).toBeNull();
});
