import { describe, expect, it, vi } from 'vitest';
import { createNoticeController } from './notice';
import { createOperationRunner, INITIAL_OPERATION_STATUS, selectBusy, type OperationStatus } from './operation';
import { createReloader } from './reload';
import { createValueStore } from './store';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup() {
  const status = createValueStore<OperationStatus>(INITIAL_OPERATION_STATUS);
  const notice = createNoticeController((text) => status.dispatch({ noticeText: text }), {
    setTimeout: () => 1,
    clearTimeout: () => {},
  });
  const reload = vi.fn(async () => {});
  const catalogSync = vi.fn(async () => {});
  const runner = createOperationRunner({ status, notice, reload, catalogSync });
  return { status, runner, reload, catalogSync };
}

describe('operation runner', () => {
  it('runs, shows its label, then the notice, reloads and syncs the catalog', async () => {
    const { status, runner, reload, catalogSync } = setup();
    status.dispatch({ errorText: 'old', noticeText: 'older' });
    const gate = deferred<number>();
    const done = runner.run('save', () => gate.promise, { label: 'ذخیره...', notice: (n) => `saved ${n}`, catalogSync: true });
    expect(status.getState()).toMatchObject({ busyScopes: ['save'], busyLabel: { scope: 'save', label: 'ذخیره...' }, errorText: '', noticeText: '' });
    gate.resolve(7);
    expect(await done).toEqual({ ok: true, value: 7 });
    expect(status.getState()).toMatchObject({ busyScopes: [], busyLabel: { label: '' }, noticeText: 'saved 7' });
    expect(reload).toHaveBeenCalledTimes(1);
    expect(catalogSync).toHaveBeenCalledTimes(1);
  });

  it('refuses a second run of the same scope but not of another', async () => {
    const { status, runner } = setup();
    const gate = deferred<void>();
    const first = runner.run('sync', () => gate.promise, { label: 'a' });
    expect(await runner.run('sync', async () => {}, { label: 'b' })).toEqual({ ok: false, refused: true });
    const other = runner.run('save', async () => 1, { label: 'c', reload: false });
    expect(selectBusy(status.getState())).toBe(true);
    await other;
    // The sync still runs, so the flag stays although the save ended.
    expect(selectBusy(status.getState())).toBe(true);
    gate.resolve();
    await first;
    expect(selectBusy(status.getState())).toBe(false);
  });

  it('keeps a newer label when an older operation ends late', async () => {
    const { status, runner } = setup();
    const slow = deferred<void>();
    const first = runner.run('save', () => slow.promise, { label: 'old', reload: false });
    const fast = deferred<void>();
    const second = runner.run('sync', () => fast.promise, { label: 'new', reload: false });
    slow.resolve();
    await first;
    expect(status.getState().busyLabel.label).toBe('new');
    fast.resolve();
    await second;
    expect(status.getState().busyLabel.label).toBe('');
  });

  it('maps a failure to its Persian text in the given scope and does not reload', async () => {
    const { status, runner, reload } = setup();
    const result = await runner.run('sync', () => Promise.reject(new Error('dial tcp: connection refused')), {
      label: 'x',
      errorScope: 'sync',
    });
    expect(result.ok).toBe(false);
    expect(status.getState().errorText).toBe('سرور در دسترس نیست؛ همگام سازی انجام نشد و باید بعداً دوباره تلاش کنی.');
    expect(status.getState().busyScopes).toEqual([]);
    expect(reload).not.toHaveBeenCalled();
  });
});

describe('reloader', () => {
  it('applies the newest answer and clears loading only after the newest reload', async () => {
    const answers = [deferred<string>(), deferred<string>()];
    let call = 0;
    const applied: string[] = [];
    const loading: boolean[] = [];
    const reloader = createReloader({
      load: () => (answers[call++] as ReturnType<typeof deferred<string>>).promise,
      apply: (a) => applied.push(a),
      setLoading: (l) => loading.push(l),
      fail: () => applied.push('failed'),
    });
    const older = reloader.reload();
    const newer = reloader.reload();
    answers[1]?.resolve('new');
    await newer;
    expect(applied).toEqual(['new']);
    answers[0]?.resolve('old');
    await older;
    expect(applied).toEqual(['new']);
    expect(loading).toEqual([true, true, false]);
  });

  it('reports a failure and keeps the old answer', async () => {
    const fail = vi.fn();
    const apply = vi.fn();
    const reloader = createReloader({ load: () => Promise.reject(new Error('x')), apply, setLoading: () => {}, fail });
    await reloader.reload();
    expect(apply).not.toHaveBeenCalled();
    expect(fail).toHaveBeenCalledTimes(1);
  });
});
