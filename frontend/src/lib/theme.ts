// Both themes live in the stylesheet, keyed off the root's `data-theme`.

export type Theme = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'qov_desktop_theme';

export function normalizeTheme(value: unknown): Theme {
  return value === 'dark' ? 'dark' : 'light';
}

/** The theme to apply at start-up: the stored one, or dark on first run. */
export function storedTheme(storage: Pick<Storage, 'getItem'> | null): Theme {
  const stored = readStorage(storage);
  return stored === null ? 'dark' : normalizeTheme(stored);
}

function readStorage(storage: Pick<Storage, 'getItem'> | null): string | null {
  try {
    return storage?.getItem(THEME_STORAGE_KEY) ?? null;
  } catch {
    return null; // storage refused (private mode): behave as on first run
  }
}

/** Marks the document and remembers the choice; returns the theme applied. */
export function applyThemeToDocument(value: unknown, root: HTMLElement, storage: Pick<Storage, 'setItem'> | null): Theme {
  const theme = normalizeTheme(value);
  root.setAttribute('data-theme', theme);
  try {
    storage?.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // a refused write only loses the choice for the next start
  }
  return theme;
}
