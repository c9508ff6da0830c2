-- Local store schema, version "wave1". Run once, inside one transaction, by
-- the migrator; it must not contain BEGIN or COMMIT of its own.
--
-- Entity tables keep the payload fields the store maps to columns. Amounts,
-- codes and identifiers are TEXT so that the text the interface wrote is kept
-- byte for byte; flags and versions are INTEGER. Timestamps are text in
-- either RFC 3339 (from payloads) or datetime('now') form (from the store).

CREATE TABLE IF NOT EXISTS sync_queue (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  entity_type TEXT NOT NULL,
  entity_uuid TEXT NOT NULL,
  operation TEXT NOT NULL,
  payload_json TEXT NOT NULL DEFAULT '',
  version INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'pending',
  retry_count INTEGER DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_sync_queue_status ON sync_queue (status, id);

CREATE TABLE IF NOT EXISTS sync_state (
  cursor_key TEXT NOT NULL PRIMARY KEY,
  last_cursor INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- The device token the sync server issued to this device; one row at most.
CREATE TABLE IF NOT EXISTS device_credentials (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  device_token TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS items (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  name TEXT,
  price TEXT,
  cat_id TEXT,
  code TEXT,
  description TEXT,
  company TEXT,
  retail_purchase_enabled INTEGER,
  wholesale_purchase_enabled INTEGER,
  created_at TEXT,
  updated_at TEXT,
  deleted_at TEXT,
  version INTEGER,
  device_id TEXT
);

CREATE TABLE IF NOT EXISTS parties (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  type TEXT,
  name TEXT,
  user_id TEXT,
  is_active INTEGER,
  created_at TEXT,
  updated_at TEXT,
  deleted_at TEXT,
  version INTEGER,
  device_id TEXT
);

CREATE TABLE IF NOT EXISTS sell (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  pid TEXT,
  description TEXT,
  number TEXT,
  tprice TEXT,
  des TEXT,
  tax TEXT,
  total TEXT,
  r_id TEXT,
  created_at TEXT,
  updated_at TEXT,
  deleted_at TEXT,
  version INTEGER,
  device_id TEXT
);

CREATE TABLE IF NOT EXISTS buy (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  pid TEXT,
  description TEXT,
  number TEXT,
  tprice TEXT,
  des TEXT,
  tax TEXT,
  total TEXT,
  r_id TEXT,
  created_at TEXT,
  updated_at TEXT,
  deleted_at TEXT,
  version INTEGER,
  device_id TEXT
);

CREATE TABLE IF NOT EXISTS sell_rel (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  forward TEXT,
  description TEXT,
  transfer TEXT,
  u_id TEXT,
  s_id TEXT,
  p_id TEXT,
  m_status TEXT,
  created_at TEXT,
  updated_at TEXT,
  deleted_at TEXT,
  version INTEGER,
  device_id TEXT
);

CREATE TABLE IF NOT EXISTS buy_rel (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  forward TEXT,
  description TEXT,
  transfer TEXT,
  unit_cost TEXT,
  u_id TEXT,
  s_id TEXT,
  p_id TEXT,
  created_at TEXT,
  updated_at TEXT,
  deleted_at TEXT,
  version INTEGER,
  device_id TEXT
);

CREATE TABLE IF NOT EXISTS pay (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  oid TEXT,
  price TEXT,
  code TEXT,
  status TEXT,
  paid_at TEXT,
  user_id TEXT,
  created_by TEXT,
  installment_id TEXT,
  method TEXT,
  gateway_ref TEXT,
  created_at TEXT,
  updated_at TEXT,
  deleted_at TEXT,
  version INTEGER,
  device_id TEXT
);

-- The snapshot counts and lists only live rows, newest first: one partial
-- index per table whose key is the snapshot's sort key.
CREATE INDEX IF NOT EXISTS idx_items_live_recent ON items (COALESCE(updated_at, created_at, '') DESC, id DESC) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_parties_live_recent ON parties (COALESCE(updated_at, created_at, '') DESC, id DESC) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_sell_live_recent ON sell (COALESCE(updated_at, created_at, '') DESC, id DESC) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_buy_live_recent ON buy (COALESCE(updated_at, created_at, '') DESC, id DESC) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_pay_live_recent ON pay (COALESCE(updated_at, created_at, '') DESC, id DESC) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_sell_rel_live_recent ON sell_rel (COALESCE(updated_at, created_at, '') DESC, id DESC) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_buy_rel_live_recent ON buy_rel (COALESCE(updated_at, created_at, '') DESC, id DESC) WHERE deleted_at IS NULL;
-- Lines are looked up by their document.
CREATE INDEX IF NOT EXISTS idx_sell_rel_s_id ON sell_rel (s_id);
CREATE INDEX IF NOT EXISTS idx_buy_rel_s_id ON buy_rel (s_id);
