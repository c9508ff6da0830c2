import { describe, expect, it } from 'vitest';
import {
  addLocalDays,
  clockText,
  formatDate,
  jalaliDateText,
  jalaliDayOfMonth,
  localDateTimeFromStored,
  localDateTimeText,
  localDayKey,
  parseStoredTimestamp,
  timestampMs,
} from './dates';

describe('parseStoredTimestamp', () => {
  it.each<[string, string | null]>([
    ['2025-06-01T10:00:00Z', '2025-06-01T10:00:00.000Z'],
    ['2025-06-01T13:30:00+03:30', '2025-06-01T10:00:00.000Z'],
    ['2025-06-01T13:30:00.250+03:30', '2025-06-01T10:00:00.250Z'],
    ['2025-06-01 10:00:00', '2025-06-01T10:00:00.000Z'],
    ['2025-02-30T10:00:00Z', null],
    ['2025-06-01T24:00:00Z', null],
    ['2025-06-01T10:00:00', null],
    ['12', null],
    ['Tuesday', null],
    ['1403/03/11', null],
    ['', null],
  ])('%s reads as %s', (input, want) => {
    const date = parseStoredTimestamp(input);
    expect(date === null ? null : date.toISOString()).toBe(want);
  });

  it('reads local forms in the local zone', () => {
    const minute = parseStoredTimestamp('2025-06-01T13:30');
    expect(minute && localDateTimeText(minute)).toBe('2025-06-01T13:30');
    const day = parseStoredTimestamp('2025-06-01');
    expect(day && localDayKey(day)).toBe('2025-06-01');
  });

  it('counts an unreadable time as the epoch', () => {
    expect(timestampMs('soon')).toBe(0);
    expect(timestampMs('1970-01-01T00:00:01Z')).toBe(1000);
  });
});

describe('formatDate', () => {
  it.each<[unknown, boolean, string]>([
    ['', false, 'ثبت نشده'],
    [undefined, false, 'ثبت نشده'],
    ['not a date', false, 'not a date'],
    ['2025-03-21T08:00:00Z', true, '۱۴۰۴/۰۱/۰۱'],
  ])('%j (date only %s) shows %s', (input, dateOnly, want) => {
    expect(formatDate(input, { dateOnly })).toBe(want);
  });

  it('adds hour and minute unless the date only is asked for', () => {
    const local = new Date(2025, 2, 21, 9, 5);
    expect(formatDate(localDateTimeText(local))).toBe('۱۴۰۴/۰۱/۰۱ ۰۹:۰۵');
    expect(jalaliDateText(local)).toBe('۱۴۰۴/۰۱/۰۱');
    expect(jalaliDayOfMonth(local)).toBe('۱');
  });
});

describe('local date-time text', () => {
  it('writes the local time without seconds or zone', () => {
    expect(localDateTimeText(new Date(2025, 0, 5, 7, 3, 59))).toBe('2025-01-05T07:03');
  });

  it('falls back to now for a stored value that does not read', () => {
    const now = () => new Date(2025, 0, 5, 7, 3);
    expect(localDateTimeFromStored('', now)).toBe('2025-01-05T07:03');
    expect(localDateTimeFromStored('2025-01-06T08:00', now)).toBe('2025-01-06T08:00');
  });

  it('moves the local day, across a month end', () => {
    expect(localDayKey(addLocalDays(new Date(2025, 2, 1, 0, 30), -1))).toBe('2025-02-28');
  });

  it('shows the clock in Persian digits', () => {
    expect(clockText(new Date(2025, 0, 5, 7, 3))).toBe('۰۷:۰۳');
  });
});
