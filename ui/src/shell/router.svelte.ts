import { DEFAULT_ROUTE, isRoute, type RoutePath } from './routes';

// A history router over the sidebar's routes: the path alone picks the page.
export const router = $state<{ path: RoutePath }>({ path: DEFAULT_ROUTE });

function normalisedPath(pathname: string): string {
  const trimmed = pathname.replace(/\/+$/, '');
  return trimmed === '' ? '/' : trimmed;
}

/**
 * Reads the location; an empty or unknown route becomes the Studio and
 * replaces the current history entry, so going back never returns to it.
 */
export function syncFromLocation(): void {
  const path = normalisedPath(window.location.pathname);
  if (isRoute(path)) {
    router.path = path;
  } else {
    window.history.replaceState(null, '', DEFAULT_ROUTE);
    router.path = DEFAULT_ROUTE;
  }
}

export function navigate(path: string): void {
  const target = isRoute(path) ? path : DEFAULT_ROUTE;
  if (target === router.path && window.location.pathname === target) return;
  window.history.pushState(null, '', target);
  router.path = target;
}

/** Starts following the back and forward buttons; returns the stop action. */
export function startRouter(): () => void {
  syncFromLocation();
  const onPop = () => syncFromLocation();
  window.addEventListener('popstate', onPop);
  return () => window.removeEventListener('popstate', onPop);
}
