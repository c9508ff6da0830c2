// Records as the interface reads them, after key conversion (keys.ts). Only
// the members the interface relies on are typed; the runtime may send more.

/** The entity types of local records. */
export const ENTITY_TYPES = ['items', 'parties', 'sell', 'sell_rel', 'buy', 'buy_rel', 'pay'] as const;
export type EntityType = (typeof ENTITY_TYPES)[number];

export function isEntityType(value: string): value is EntityType {
  return (ENTITY_TYPES as readonly string[]).includes(value);
}

export interface StartupStatus {
  repository_mode?: string;
  api_base_url?: string;
  local_api_base_url?: string;
  tenant_code?: string;
  device_id?: string;
  device_token?: string;
  health_state?: string;
  health_message?: string;
  pull_cursor?: number;
  pending_queue_count?: number;
  has_local_snapshot?: boolean;
  device_token_loaded?: boolean;
  ready_for_offline?: boolean;
  ready_for_sync?: boolean;
}

export interface WorkerResult {
  status?: string;
  message?: string;
  pending_count?: number;
  next_run_after?: string;
  retry_scheduled_at?: string;
  remote_ready?: boolean;
  retry_attempt?: number;
  retry_scheduled_after?: string;
  [key: string]: unknown;
}

export interface DiagnosticEvent {
  level?: string;
  message?: string;
  status?: string;
  created_at?: string;
}

export interface DiagnosticsSnapshot {
  connectivity_state?: string;
  consecutive_failures?: number;
  last_error?: string;
  last_success_at?: string;
  last_failure_at?: string;
  last_result?: WorkerResult | null;
  events?: DiagnosticEvent[];
}

export interface RuntimeSnapshot {
  startup?: StartupStatus;
  diagnostics?: DiagnosticsSnapshot;
  paths?: Record<string, string>;
  support?: Record<string, string>;
}

export interface QueueEntitySummary {
  entity_type: string;
  count: number;
}

export interface QueueRecordSummary {
  id: number;
  entity_type: string;
  entity_uuid: string;
  operation: string;
  status: string;
  reason: string;
  retry_count: number;
  created_at: string;
  updated_at: string;
}

export interface QueueHealthSummary {
  state?: string;
  stuck?: boolean;
  stuck_reason?: string;
  oldest_created_at?: string;
  oldest_age_minutes?: number;
  retry_attempt?: number;
  retry_after?: string;
  last_error?: string;
  last_error_friendly?: string;
}

export interface QueueSummary {
  pending_count?: number;
  entities?: QueueEntitySummary[];
  records?: QueueRecordSummary[];
  health?: QueueHealthSummary;
}

export interface StatusPanel {
  startup?: StartupStatus;
  queue?: QueueSummary;
  diagnostics?: DiagnosticsSnapshot;
}

export interface AccountingCounts {
  items: number;
  parties: number;
  sell: number;
  buy: number;
  pay: number;
}

export interface AccountingRecentRecord {
  entity_type: string;
  uuid: string;
  title: string;
  subtitle: string;
  details?: Record<string, string>;
  updated_at: string;
}

export interface AccountingDocumentLine {
  entity_type: string;
  uuid: string;
  document_uuid: string;
  item_uuid: string;
  title: string;
  quantity: string;
  unit: string;
  amount: string;
  updated_at: string;
}

export interface AccountingSnapshot {
  counts?: AccountingCounts;
  recent_documents?: AccountingRecentRecord[];
  recent_parties?: AccountingRecentRecord[];
  recent_items?: AccountingRecentRecord[];
  document_lines?: AccountingDocumentLine[];
}

export interface AccountingDashboardSnapshot {
  health_score?: number;
  health_state?: string;
  pending_queue_count?: number;
  diagnostics_count?: number;
  pull_cursor?: number;
  ready_for_sync?: boolean;
  ready_for_offline?: boolean;
  repository_mode?: string;
  device_token_loaded?: boolean;
  has_local_snapshot?: boolean;
  last_sync_status?: string;
  last_sync_message?: string;
  queue_entity_types?: string[];
  top_attention_titles?: string[];
  local_data?: AccountingSnapshot;
  /** [uuid, queue status, reason?] of each record's newest queue item. */
  sync_states?: Array<[string, string, string?]>;
}

export interface LocalUserSummary {
  id?: number;
  username?: string;
  display_name?: string;
  is_admin?: boolean;
  permissions?: Record<string, boolean>;
  created_at?: string;
  updated_at?: string;
}

/** The entity record sent to save and delete (payload is left out on delete). */
export interface OfflineRecordInput {
  entity_type: string;
  entity_uuid: string;
  version: number;
  payload?: Record<string, unknown>;
}

/** One record of a batch save; a batch is stored whole or not at all. */
export interface OfflineBatchRecord extends OfflineRecordInput {
  operation: 'upsert' | 'delete';
}

export interface LocalAuthLoginInput {
  username: string;
  password: string;
}

/** Result of the shop exchange operations: a mapping of text to count. */
export type CountMapping = Record<string, number>;

/** One backup file of the local data. */
export interface BackupSummary {
  name: string;
  /** RFC 3339, UTC. */
  created_at: string;
  size_bytes: number;
}

export interface BackupList {
  /** Newest first. */
  backups: BackupSummary[];
}

export interface BackupCreated {
  backup: BackupSummary;
}

export interface BackupRestored {
  restored: BackupSummary;
  /** The data as it was just before the restore. */
  safety_backup: BackupSummary;
  /** Changes waiting to sync after the restore. */
  pending_queue_count: number;
}
