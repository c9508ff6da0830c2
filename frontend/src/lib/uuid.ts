// Record uuids: "<prefix>-<random v4 uuid>", or where the web view lacks the
// cryptographic facility "<prefix>-<milliseconds>-<0..9999>".

interface UuidSource {
  randomUUID?: () => string;
}

export function newRecordUuid(
  prefix: string,
  crypto: UuidSource | null = globalThis.crypto ?? null,
  now: () => number = Date.now,
  random: () => number = Math.random,
): string {
  if (crypto && typeof crypto.randomUUID === 'function') return `${prefix}-${crypto.randomUUID()}`;
  return `${prefix}-${now()}-${Math.floor(random() * 10000)}`;
}
