import { describe, expect, it } from 'vitest';
import { leaveQuestion, syncPhase, syncStates, unsyncedChangeCount } from './syncState';
import type { AccountingDashboardSnapshot, AccountingDocumentLine } from './types';

const line = (uuid: string, document_uuid: string): AccountingDocumentLine => ({
  entity_type: 'sell_rel',
  uuid,
  document_uuid,
  item_uuid: '',
  title: '',
  quantity: '1',
  unit: 'عدد',
  amount: '1',
  updated_at: '',
});

describe('sync state view', () => {
  it('maps queue status words to a phase', () => {
    const cases: Array<[string, ReturnType<typeof syncPhase>]> = [
      ['pending', 'waiting'],
      ['', 'waiting'],
      [' processing ', 'waiting'],
      ['synced', 'sent'],
      ['rejected', 'refused'],
      ['conflict', 'refused'],
      ['applied', undefined],
      ['nonsense', undefined],
    ];
    for (const [status, want] of cases) expect([status, syncPhase(status)]).toEqual([status, want]);
  });

  it('gives each record its state and each document the gravest of its header and lines', () => {
    const dashboard: AccountingDashboardSnapshot = {
      sync_states: [
        ['item-1', 'pending'],
        ['party-1', 'rejected', 'نام تکراری است'],
        ['party-2', 'synced', 'ignored reason'],
        ['doc-1', 'synced'],
        ['line-1', 'synced'],
        ['line-2', 'conflict', 'نسخه جدیدتر در سرور'],
        ['doc-2', 'synced'],
        ['line-3', 'pending'],
        ['doc-4', 'rejected', 'شماره تکراری'],
        ['line-4', 'pending'],
      ],
    };
    const states = syncStates(dashboard);
    const cases: Array<[string, ReturnType<typeof states.record>]> = [
      ['item-1', { phase: 'waiting', reason: '' }],
      ['party-1', { phase: 'refused', reason: 'نام تکراری است' }],
      ['party-2', { phase: 'sent', reason: '' }],
      ['unknown', undefined],
    ];
    for (const [uuid, want] of cases) expect([uuid, states.record(uuid)]).toEqual([uuid, want]);

    expect(states.document('doc-1', [line('line-1', 'doc-1'), line('line-2', 'doc-1')])).toEqual({
      phase: 'refused',
      reason: 'نسخه جدیدتر در سرور',
    });
    expect(states.document('doc-2', [line('line-3', 'doc-2')])).toEqual({ phase: 'waiting', reason: '' });
    expect(states.document('doc-3', [])).toBeUndefined();
    expect(states.document('doc-3b', [line('line-1', 'doc-3b')])).toEqual({ phase: 'sent', reason: '' });
    expect(states.document('doc-4', [line('line-4', 'doc-4')])).toEqual({ phase: 'refused', reason: 'شماره تکراری' });
  });

  it('is built once per loaded answer and tolerates a dashboard without the list', () => {
    const dashboard: AccountingDashboardSnapshot = { sync_states: [['a', 'pending']] };
    expect(syncStates(dashboard)).toBe(syncStates(dashboard));
    expect(syncStates(null).record('a')).toBeUndefined();
    expect(syncStates({}).document('a', [])).toBeUndefined();
  });

  it('counts waiting changes from the panel, else from the dashboard', () => {
    expect(unsyncedChangeCount({ queue: { entities: [{ count: 2 }, { count: 3 }] } }, { pending_queue_count: 1 })).toBe(5);
    expect(unsyncedChangeCount(null, { pending_queue_count: 4 })).toBe(4);
    expect(unsyncedChangeCount({ queue: {} }, null)).toBe(0);
  });

  it('asks in Persian digits, and only when something is left behind', () => {
    const cases: Array<[number, boolean, string]> = [
      [0, false, ''],
      [3, false, '۳ تغییر هنوز به سرور نرسیده است. خروج؟'],
      [1250, false, '۱۲۵۰ تغییر هنوز به سرور نرسیده است. خروج؟'],
      [0, true, 'فرم باز تغییرات ذخیره‌نشده دارد. خروج؟'],
      [2, true, '۲ تغییر هنوز به سرور نرسیده است و فرم باز تغییرات ذخیره‌نشده دارد. خروج؟'],
    ];
    for (const [count, unsaved, want] of cases) expect(leaveQuestion(count, unsaved)).toBe(want);
  });
});
