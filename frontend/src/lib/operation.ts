// The one runner every save, delete, sync and panel action goes through:
// it refuses a second run of the same scope, clears the messages, shows its
// own busy label, maps a failure to Persian text, reloads (the newest answer
// wins, see reload.ts), shows the notice and may run the silent catalog sync.
import { endBusy, IDLE_BUSY, startBusy, type BusyLabel } from './busy';
import { friendlyError, type ErrorScope } from './errors';
import type { NoticeController } from './notice';
import type { ValueStore } from './store';

export interface OperationStatus {
  /** Scopes of the operations under way; the busy flag is "any". */
  busyScopes: readonly string[];
  busyLabel: BusyLabel;
  errorText: string;
  noticeText: string;
}

export const INITIAL_OPERATION_STATUS: OperationStatus = {
  busyScopes: [],
  busyLabel: IDLE_BUSY,
  errorText: '',
  noticeText: '',
};

export const selectBusy = (status: OperationStatus) => status.busyScopes.length > 0;

export interface RunOptions<T> {
  /** The information banner's text while the operation runs. */
  label: string;
  /** How a failure is explained; `dashboard` unless given. */
  errorScope?: ErrorScope;
  /** Reload the data afterwards (on success); true unless given. */
  reload?: boolean;
  /** The success notice, fixed or from the result; none for empty text or null. */
  notice?: string | ((value: T) => string | null);
  noticeMs?: number;
  /** Offer the change to the shop afterwards, silently. */
  catalogSync?: boolean;
}

export type RunResult<T> = { ok: true; value: T } | { ok: false; refused: boolean; error?: unknown };

export interface OperationRunnerDeps {
  status: ValueStore<OperationStatus>;
  notice: NoticeController;
  reload: () => Promise<void>;
  catalogSync: () => Promise<unknown>;
}

export interface OperationRunner {
  run<T>(scope: string, task: () => Promise<T>, options: RunOptions<T>): Promise<RunResult<T>>;
  isRunning(scope: string): boolean;
  isBusy(): boolean;
}

export function createOperationRunner(deps: OperationRunnerDeps): OperationRunner {
  const { status } = deps;
  const begin = (scope: string, label: string) => {
    status.dispatch((s) => ({ busyScopes: [...s.busyScopes, scope], busyLabel: startBusy(scope, label), errorText: '' }));
    deps.notice.clear();
  };
  const end = (scope: string) => {
    status.dispatch((s) => ({ busyScopes: s.busyScopes.filter((x) => x !== scope), busyLabel: endBusy(s.busyLabel, scope) }));
  };
  const isRunning = (scope: string) => status.getState().busyScopes.includes(scope);

  return {
    isRunning,
    isBusy: () => selectBusy(status.getState()),
    async run<T>(scope: string, task: () => Promise<T>, options: RunOptions<T>): Promise<RunResult<T>> {
      if (isRunning(scope)) return { ok: false, refused: true };
      begin(scope, options.label);
      let value: T;
      try {
        value = await task();
      } catch (error) {
        status.dispatch({ errorText: friendlyError(error, options.errorScope ?? 'dashboard') });
        end(scope);
        return { ok: false, refused: false, error };
      }
      end(scope);
      const text = typeof options.notice === 'function' ? options.notice(value) : options.notice;
      if (text) deps.notice.show(text, options.noticeMs);
      if (options.reload !== false) await deps.reload();
      if (options.catalogSync) void deps.catalogSync();
      return { ok: true, value };
    },
  };
}
