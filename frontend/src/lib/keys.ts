// The runtime writes some records with Go-style field names ("APIBaseURL",
// "LastResult") and others in snake case; the interface reads everything in
// snake case, so every result is rewritten before any screen sees it.

const lowerOrDigitBeforeCapital = /([a-z0-9])([A-Z])/g;
const capitalBeforeCapitalLower = /([A-Z])([A-Z][a-z])/g;

/** Converts one key: "APIBaseURL" -> "api_base_url", "IDs" -> "i_ds". */
export function toSnakeKey(key: string): string {
  return key
    .replace(lowerOrDigitBeforeCapital, '$1_$2')
    .replace(capitalBeforeCapitalLower, '$1_$2')
    .toLowerCase();
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object') return false;
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null;
}

/**
 * Rewrites every key of every plain object at every depth, including the keys
 * of free-form mappings such as `permissions` and `details`. Lists are
 * converted element by element; other values are returned unchanged.
 */
export function convertKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(convertKeys);
  if (!isPlainObject(value)) return value;
  const out: Record<string, unknown> = {};
  for (const [key, inner] of Object.entries(value)) {
    out[toSnakeKey(key)] = convertKeys(inner);
  }
  return out;
}
