import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// Modules only screens loaded later use, re-exported beside their loaders: without this the
// bundler keeps them (and the sanitiser's library they import) in the first chunk for their
// module-level set-up, which nothing there needs.
const LATER_ONLY = ['/src/compose/RecipientChips.svelte', '/src/compose/rules.ts', '/src/compose/edit.ts', '/src/shared/sanitize.ts'];

export default defineConfig(({ mode }) => ({
  plugins: [svelte()],
  // Relative asset URLs: the page is served from the program's own scheme.
  base: './',
  // Tests mount components in jsdom: use Svelte's browser build there.
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      // The sanitiser's library runs nothing on load that the first screen needs: without
      // this the bundler keeps it in the first chunk for its module-level set-up.
      treeshake: {
        moduleSideEffects: (id: string) =>
          !id.includes('/node_modules/dompurify/') && !LATER_ONLY.some((m) => id.endsWith(m)),
      },
    },
  },
  test: {
    // The browser run ends with how many tests skipped and why.
    reporters: ['default', './tests-browser/shared/skip_summary.ts'],
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          // A file that needs no DOM says `// @vitest-environment node` on its first line:
          // jsdom's set-up is most of such a file's time.
          environment: 'jsdom',
          include: ['tests/**/*.test.ts'],
          setupFiles: ['tests/shared/setup.ts'],
          // A guard against a hang, not a measure of speed: jsdom's style reads are slow, and a
          // two-core machine runs the files side by side.
          testTimeout: 60_000,
        },
      },
      {
        // Chromium against the built page in ui/dist (npm run build first).
        test: {
          name: 'browser',
          environment: 'node',
          include: ['tests-browser/**/*.test.ts'],
          setupFiles: ['tests-browser/shared/setup.ts'],
          // Hang guards as well: beside ctest on two cores a flow runs several times slower.
          testTimeout: 180_000,
          hookTimeout: 180_000,
          expect: { poll: { timeout: 10_000 } },
          fileParallelism: false,
        },
      },
      {
        // Benchmarks (npm run bench): figures printed, nothing about time asserted.
        test: {
          name: 'bench',
          environment: 'node',
          include: ['bench/**/*.run.ts'],
          testTimeout: 120_000,
          hookTimeout: 60_000,
          fileParallelism: false,
        },
      },
    ],
  },
}));
