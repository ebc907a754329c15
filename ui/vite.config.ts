import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';

// The voice catalogue lives at the repository root, shared with the engine.
const repoRoot = fileURLToPath(new URL('..', import.meta.url));

export default defineConfig(({ isSsrBuild }) => ({
  plugins: [svelte()],
  // Component tests mount Svelte in jsdom: use its browser build, not the server one.
  ...(process.env.VITEST ? { resolve: { conditions: ['browser'] } } : {}),
  server: { fs: { allow: [repoRoot] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page is served from an app scheme and from loopback: no module
    // preload helper. Pages other than the first screen are files of their
    // own; their style sheets still come with them.
    modulePreload: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 600,
    // The server build (src/prerender.ts) only draws index.html's first
    // screen at build time; it needs none of the page's public files.
    copyPublicDir: !isSsrBuild,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/test-setup.ts'],
    // CI runs these beside the C++ build on two shared cores; a slow import is no failure.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
}));
