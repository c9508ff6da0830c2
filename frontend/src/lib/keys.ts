// The runtime writes some records with Go-style field names ("APIBaseURL",
// "LastResult") and others in snake case; the interface reads everything in
// snake case, so every result is rewritten once, as it arrives, before any
// screen sees it.

const lowerOrDigitBeforeCapital = /([a-z0-9])([A-Z])/g;
const capitalBeforeCapitalLower = /([A-Z])([A-Z][a-z])/g;
const capital = /[A-Z]/;

/** Converts one key: "APIBaseURL" -> "api_base_url", "IDs" -> "i_ds". */
export function toSnakeKey(key: string): string {
  if (!capital.test(key)) return key;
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
 * The input is left untouched; see convertKeysInPlace for fresh parses.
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

/**
 * The same conversion for a value nobody else holds (a fresh JSON.parse):
 * lists and objects whose keys are already snake case are reused rather than
 * copied, which spares a large answer a second tree of a million nodes.
 */
export function convertKeysInPlace(value: unknown): unknown {
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i += 1) {
      const inner: unknown = value[i];
      if (inner !== null && typeof inner === 'object') value[i] = convertKeysInPlace(inner);
    }
    return value;
  }
  if (!isPlainObject(value)) return value;
  let snake = true;
  for (const key in value) {
    if (capital.test(key)) {
      snake = false;
      break;
    }
  }
  if (!snake) {
    const out: Record<string, unknown> = {};
    for (const key in value) out[toSnakeKey(key)] = convertKeysInPlace(value[key]);
    return out;
  }
  for (const key in value) {
    const inner = value[key];
    if (inner !== null && typeof inner === 'object') value[key] = convertKeysInPlace(inner);
  }
  return value;
}
