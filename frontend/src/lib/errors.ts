// Turns a caught error into the text of the error banner. Known runtime and
// network failures get a Persian explanation; anything else is shown as is.

/** Sync actions use `sync`; reloads, saves, deletes, login and catalog use `dashboard`. */
export type ErrorScope = 'sync' | 'dashboard';

const unreachable = ['connection refused', 'connectex', 'no such host'];
const timedOut = ['deadline exceeded', 'timeout'];

function rawText(error: unknown): string {
  if (error === null || error === undefined) return '';
  if (typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** Shown for what the demonstration data cannot do (no runtime behind the page). */
export const DEMO_MODE_TEXT = 'این کار در حالت نمایشی مرورگر در دسترس نیست؛ برنامه دسکتاپ را اجرا کن.';

export function friendlyError(error: unknown, scope: ErrorScope): string {
  const raw = rawText(error);
  const text = raw.toLowerCase();
  const has = (needles: string[]) => needles.some((needle) => text.includes(needle));
  if (has(unreachable)) {
    return scope === 'sync'
      ? 'سرور در دسترس نیست؛ همگام سازی انجام نشد و باید بعداً دوباره تلاش کنی.'
      : 'ارتباط با سرور برقرار نشد؛ آدرس API یا روشن بودن سرویس آنلاین را بررسی کن.';
  }
  if (has(timedOut)) return 'درخواست به خاطر کندی یا قطع شبکه کامل نشد؛ چند لحظه بعد دوباره امتحان کن.';
  if (text.includes('sync worker is not initialized')) {
    return 'هسته همگام سازی هنوز آماده نشده است؛ برنامه را یک بار دوباره اجرا کن.';
  }
  if (text.includes('browser fallback mode')) return DEMO_MODE_TEXT;
  if (text.includes('not initialized')) {
    return 'بخشی از runtime برنامه آماده نشده است؛ یک بار برنامه را ببند و دوباره باز کن.';
  }
  return raw === '' ? 'خطای نامشخصی رخ داد.' : raw;
}
