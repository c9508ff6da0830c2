import { describe, expect, it } from 'vitest';
import { DEMO_MODE_TEXT, friendlyError, type ErrorScope } from './errors';

const UNREACHABLE_SYNC = 'سرور در دسترس نیست؛ همگام سازی انجام نشد و باید بعداً دوباره تلاش کنی.';
const UNREACHABLE_OTHER = 'ارتباط با سرور برقرار نشد؛ آدرس API یا روشن بودن سرویس آنلاین را بررسی کن.';
const TIMED_OUT = 'درخواست به خاطر کندی یا قطع شبکه کامل نشد؛ چند لحظه بعد دوباره امتحان کن.';
const WORKER = 'هسته همگام سازی هنوز آماده نشده است؛ برنامه را یک بار دوباره اجرا کن.';
const RUNTIME = 'بخشی از runtime برنامه آماده نشده است؛ یک بار برنامه را ببند و دوباره باز کن.';
const UNKNOWN = 'خطای نامشخصی رخ داد.';

describe('friendlyError', () => {
  const cases: Array<[unknown, ErrorScope, string]> = [
    [new Error('dial tcp: Connection Refused'), 'sync', UNREACHABLE_SYNC],
    [new Error('connectex: no connection'), 'sync', UNREACHABLE_SYNC],
    [new Error('lookup api: no such host'), 'dashboard', UNREACHABLE_OTHER],
    [new Error('connection refused'), 'dashboard', UNREACHABLE_OTHER],
    [new Error('connection refused after timeout'), 'dashboard', UNREACHABLE_OTHER],
    [new Error('context deadline exceeded'), 'sync', TIMED_OUT],
    [new Error('request Timeout'), 'dashboard', TIMED_OUT],
    [new Error('sync worker is not initialized'), 'sync', WORKER],
    [new Error('app bindings are not initialized'), 'dashboard', RUNTIME],
    [new Error('entity_type and entity_uuid are required'), 'dashboard', 'entity_type and entity_uuid are required'],
    ['plain text failure', 'dashboard', 'plain text failure'],
    [{ message: 'Timeout from object' }, 'dashboard', TIMED_OUT],
    [404, 'dashboard', '404'],
    [new Error(''), 'dashboard', UNKNOWN],
    [null, 'sync', UNKNOWN],
    [undefined, 'dashboard', UNKNOWN],
  ];
  it.each(cases)('%s in scope %s', (error, scope, want) => {
    expect(friendlyError(error, scope)).toBe(want);
  });
});

describe('demonstration mode', () => {
  it('explains in Persian what the browser fallback cannot do', () => {
    expect(friendlyError(new Error('local login is not available in browser fallback mode'), 'dashboard')).toBe(DEMO_MODE_TEXT);
  });
});
