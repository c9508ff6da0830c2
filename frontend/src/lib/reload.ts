// Reloads overlap (a save's reload, a sync's, the timer's). Each gets a
// number; an answer is applied only if no newer one was applied before it,
// and the loading flag stays until the newest reload has finished, so an
// older answer can neither land last nor end `loading` early.

export interface Reloader {
  reload(): Promise<void>;
}

export interface ReloaderDeps<R> {
  load: () => Promise<R>;
  apply: (answer: R) => void;
  setLoading: (loading: boolean) => void;
  fail: (error: unknown) => void;
}

export function createReloader<R>(deps: ReloaderDeps<R>): Reloader {
  let started = 0;
  let applied = 0;
  return {
    async reload() {
      const id = ++started;
      deps.setLoading(true);
      try {
        const answer = await deps.load();
        if (id > applied) {
          applied = id;
          deps.apply(answer);
        }
      } catch (error) {
        // The last good records stay; a failure older than an applied answer is stale.
        if (id > applied) deps.fail(error);
      } finally {
        if (id === started) deps.setLoading(false);
      }
    },
  };
}
