// Debian's Chromium driven by playwright-core; no browser is ever downloaded.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const executablePath = process.env.QOV_CHROMIUM ?? '/usr/bin/chromium';

// This machine's network is closed: without these, Chromium keeps opening
// connections that are refused.
const args = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

/** A browser with a fresh profile; close() also removes the profile. */
export async function openBrowser() {
  const profile = mkdtempSync(path.join(tmpdir(), 'qov-e2e-chromium-'));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath,
      headless: true,
      args,
      locale: 'fa-IR',
      viewport: { width: 1360, height: 860 },
    });
    return {
      context,
      close: async () => {
        await context.close().catch(() => {});
        rmSync(profile, { recursive: true, force: true });
      },
    };
  } catch (error) {
    rmSync(profile, { recursive: true, force: true });
    throw error;
  }
}
