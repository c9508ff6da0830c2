import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';

// The three files share one origin, so the stylesheet needs no CORS request;
// without the attribute its load does not depend on the host's page scheme
// answering CORS requests.
function dropCrossorigin(): Plugin {
  return {
    name: 'drop-crossorigin',
    transformIndexHtml: (html) => html.replace(/ crossorigin(?=[\s>])/g, ''),
  };
}

// The window host serves exactly three files from memory (the document, one
// script, one stylesheet), so the build must never split code or emit extra
// assets: the font is inlined into the stylesheet as a data URL.
export default defineConfig({
  // Relative asset URLs keep the files working both at qov://app/ and when
  // the local API serves them over http.
  base: './',
  plugins: [react(), dropCrossorigin()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 100_000_000,
    modulePreload: false,
    rollupOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index.js',
        assetFileNames: 'assets/index[extname]',
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
    // Role queries over the full menu take seconds in jsdom on a loaded machine.
    testTimeout: 20_000,
  },
});
