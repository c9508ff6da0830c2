import { describe, expect, it } from 'vitest';
import { applyThemeToDocument, normalizeTheme, storedTheme, THEME_STORAGE_KEY } from './theme';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key: string) => data.get(key) ?? null,
    setItem: (key: string, value: string) => void data.set(key, value),
  };
}

function fakeRoot() {
  const attributes = new Map<string, string>();
  return { attributes, setAttribute: (name: string, value: string) => void attributes.set(name, value) };
}

describe('theme', () => {
  it('normalises anything but dark to light', () => {
    expect(['dark', 'light', 'Dark', '', null, 1].map(normalizeTheme)).toEqual(['dark', 'light', 'light', 'light', 'light', 'light']);
  });

  it('starts dark on first run and otherwise with the stored choice', () => {
    expect(storedTheme(memoryStorage())).toBe('dark');
    expect(storedTheme(null)).toBe('dark');
    expect(storedTheme(memoryStorage({ [THEME_STORAGE_KEY]: 'light' }))).toBe('light');
    expect(storedTheme(memoryStorage({ [THEME_STORAGE_KEY]: 'sepia' }))).toBe('light');
    const refusing = { getItem: () => { throw new Error('SecurityError'); } };
    expect(storedTheme(refusing)).toBe('dark');
  });

  it('marks the root and stores the normalised value', () => {
    const root = fakeRoot();
    const storage = memoryStorage();
    expect(applyThemeToDocument('blue', root as unknown as HTMLElement, storage)).toBe('light');
    expect(root.attributes.get('data-theme')).toBe('light');
    expect(storage.data.get(THEME_STORAGE_KEY)).toBe('light');
    applyThemeToDocument('dark', root as unknown as HTMLElement, storage);
    expect(root.attributes.get('data-theme')).toBe('dark');
    expect(storage.data.get(THEME_STORAGE_KEY)).toBe('dark');
  });
});
