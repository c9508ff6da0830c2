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

/** The backup commands' refusals, which the user can act on. */
function backupErrorText(text: string): string | null {
  if (text.startsWith('backup file is damaged')) return 'فایل پشتیبان آسیب دیده یا ناقص است؛ بازگردانی انجام نشد و دادهها دست نخوردند.';
  if (text.startsWith('file is not a backup of this program')) return 'این فایل پشتیبان این برنامه نیست؛ بازگردانی انجام نشد.';
  if (text.startsWith('backup file version')) return 'این پشتیبان با نسخه دیگری از برنامه ساخته شده است؛ بازگردانی انجام نشد.';
  if (text.startsWith('backup was made in the')) return 'این پشتیبان مال حالت ذخیره سازی دیگری است و در این حالت بازگردانی نمیشود.';
  if (text.startsWith('backups are not available')) return 'پشتیبان گیری در این حالت ذخیره سازی در دسترس نیست.';
  if (text.startsWith('backup not found')) return 'این فایل پشتیبان دیگر در پوشه پشتیبانها نیست.';
  if (text.startsWith('backup name is not valid')) return 'نام فایل پشتیبان معتبر نیست.';
  return null;
}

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
  const backup = backupErrorText(text);
  if (backup) return backup;
  if (text.includes('not initialized')) {
    return 'بخشی از runtime برنامه آماده نشده است؛ یک بار برنامه را ببند و دوباره باز کن.';
  }
  return raw === '' ? 'خطای نامشخصی رخ داد.' : raw;
}
