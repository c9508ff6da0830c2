// Built-in demonstration data: what the interface shows when it runs in an
// ordinary browser with neither the local API nor the host bindings. Every
// function builds fresh records, so nothing a caller changes leaks into the
// next answer.
import type {
  AccountingDashboardSnapshot,
  AccountingRecentRecord,
  DiagnosticsSnapshot,
  OfflineRecordInput,
  RuntimeSnapshot,
  StartupStatus,
  StatusPanel,
  WorkerResult,
} from './types';

const DEMO_SALE_UUID = 'sell-demo-1001';
const DEMO_ITEM_UUID = 'item-demo-01';
const DEMO_FIXED_TIME = '2025-01-01T09:00:00Z';

function demoStartup(): StartupStatus {
  return {
    repository_mode: 'sql',
    api_base_url: 'http://127.0.0.1/qov/api/v1',
    tenant_code: 'demo-tenant',
    device_id: 'desktop-device-001',
    pull_cursor: 4,
    pending_queue_count: 0,
    has_local_snapshot: true,
    device_token_loaded: true,
    ready_for_offline: false,
    ready_for_sync: true,
  };
}

function demoDiagnostics(): DiagnosticsSnapshot {
  return {
    connectivity_state: 'idle',
    last_result: {
      status: 'startup',
      message: 'mock snapshot loaded in browser mode',
      pending_count: 0,
      remote_ready: true,
      next_run_after: '5m',
    },
    events: [
      {
        level: 'info',
        status: 'mock',
        message: 'browser fallback mode is active: showing demonstration data',
        created_at: DEMO_FIXED_TIME,
      },
    ],
  };
}

export function demoRuntimeSnapshot(): RuntimeSnapshot {
  return { startup: demoStartup(), diagnostics: demoDiagnostics() };
}

export function demoStatusPanel(): StatusPanel {
  return {
    startup: demoStartup(),
    queue: {
      pending_count: 0,
      entities: [],
      records: [],
      health: { state: 'clear', stuck: false, stuck_reason: '', last_error: '', last_error_friendly: '' },
    },
    diagnostics: demoDiagnostics(),
  };
}

export function demoDashboard(): AccountingDashboardSnapshot {
  return {
    health_score: 86,
    health_state: 'خوب',
    pending_queue_count: 0,
    diagnostics_count: 1,
    pull_cursor: 4,
    ready_for_sync: true,
    ready_for_offline: false,
    repository_mode: 'sql',
    device_token_loaded: true,
    has_local_snapshot: true,
    last_sync_status: 'startup',
    last_sync_message: 'mock snapshot loaded in browser mode',
    queue_entity_types: [],
    top_attention_titles: ['diagnostics'],
    local_data: {
      counts: { items: 4, parties: 3, sell: 2, buy: 1, pay: 2 },
      recent_documents: [
        { entity_type: 'sell', uuid: DEMO_SALE_UUID, title: 'INV-1001', subtitle: 'فروش روز', updated_at: DEMO_FIXED_TIME },
        { entity_type: 'pay', uuid: 'pay-demo-77', title: 'PAY-77', subtitle: 'pending', updated_at: DEMO_FIXED_TIME },
      ],
      recent_parties: [
        {
          entity_type: 'parties',
          uuid: 'party-demo-alpha',
          title: 'شرکت آلفا',
          subtitle: 'customer',
          details: { user_id: '12', is_active: '1' },
          updated_at: DEMO_FIXED_TIME,
        },
      ],
      recent_items: [
        {
          entity_type: 'items',
          uuid: DEMO_ITEM_UUID,
          title: 'کالای نمونه',
          subtitle: 'ITM-01',
          details: {
            code: 'ITM-01',
            price: '850000',
            cat_id: 'base',
            description: 'کالای تست برای فرم آفلاین',
            company: 'QOV',
            retail_purchase_enabled: '1',
            wholesale_purchase_enabled: '1',
          },
          updated_at: DEMO_FIXED_TIME,
        },
      ],
      document_lines: [
        {
          entity_type: 'sell_rel',
          uuid: 'sell_rel-demo-1',
          document_uuid: DEMO_SALE_UUID,
          item_uuid: DEMO_ITEM_UUID,
          title: 'کالای نمونه',
          quantity: '2',
          unit: 'عدد',
          amount: '500000',
          updated_at: DEMO_FIXED_TIME,
        },
      ],
    },
  };
}

export function demoSyncTick(): WorkerResult {
  return {
    status: 'mock',
    message: 'sync tick is not available in browser fallback mode',
    pending_count: 0,
    remote_ready: false,
    next_run_after: 'manual',
  };
}

export function demoConnectivityRestored(): WorkerResult {
  return { status: 'idle', message: 'mock connectivity restored', pending_count: 0, remote_ready: false };
}

/** A payload field as text; absent, null and empty all read as empty. */
function fieldText(payload: Record<string, unknown>, key: string): string {
  const value = payload[key];
  if (value === undefined || value === null) return '';
  return typeof value === 'string' ? value : typeof value === 'object' ? JSON.stringify(value) : String(value);
}

function firstNonEmpty(...values: string[]): string {
  return values.find((v) => v !== '') ?? '';
}

const countKeyByType: Record<string, 'parties' | 'sell' | 'buy' | 'pay'> = {
  parties: 'parties',
  sell: 'sell',
  buy: 'buy',
  pay: 'pay',
};

/**
 * The fixed dashboard with one saved record added. Each call starts again
 * from the fixed data set, so saves do not accumulate.
 */
export function demoSave(input: OfflineRecordInput, now: Date): AccountingDashboardSnapshot {
  const dashboard = demoDashboard();
  const data = dashboard.local_data!;
  const payload = input.payload ?? {};
  const uuid = input.entity_uuid;
  const updatedAt = now.toISOString();
  const field = (key: string) => fieldText(payload, key);

  if (input.entity_type !== 'parties') {
    const doc: AccountingRecentRecord = {
      entity_type: input.entity_type,
      uuid,
      title: firstNonEmpty(field('number'), field('code'), field('name'), uuid),
      subtitle: firstNonEmpty(field('description'), field('status'), field('type')),
      updated_at: updatedAt,
    };
    data.recent_documents = [doc, ...(data.recent_documents ?? [])].slice(0, 8);
  }
  if (input.entity_type === 'parties') {
    const party: AccountingRecentRecord = {
      entity_type: 'parties',
      uuid,
      title: firstNonEmpty(field('name'), uuid),
      subtitle: firstNonEmpty(field('type'), 'party'),
      details: { user_id: field('user_id'), is_active: firstNonEmpty(field('is_active'), '1') },
      updated_at: updatedAt,
    };
    data.recent_parties = [party, ...(data.recent_parties ?? [])].slice(0, 6);
  }
  if (input.entity_type === 'items') {
    const item: AccountingRecentRecord = {
      entity_type: 'items',
      uuid,
      title: firstNonEmpty(field('name'), uuid),
      subtitle: field('code'),
      details: {
        price: firstNonEmpty(field('price'), '0'),
        cat_id: field('cat_id'),
        description: field('description'),
        company: field('company'),
        retail_purchase_enabled: firstNonEmpty(field('retail_purchase_enabled'), '1'),
        wholesale_purchase_enabled: firstNonEmpty(field('wholesale_purchase_enabled'), '1'),
      },
      updated_at: updatedAt,
    };
    data.recent_items = [item, ...(data.recent_items ?? [])].slice(0, 6);
  }
  const countKey = countKeyByType[input.entity_type];
  if (countKey && data.counts) data.counts[countKey] += 1;
  return dashboard;
}
