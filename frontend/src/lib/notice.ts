// The success banner's timer: a new notice replaces the old one and gets a
// full new duration; clearing cancels the pending hide.

export const DEFAULT_NOTICE_MS = 3200;

export interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export const browserTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface NoticeController {
  show: (text: string, ms?: number) => void;
  clear: () => void;
}

/** `setText` receives every change of the notice text. */
export function createNoticeController(setText: (text: string) => void, timers: Timers = browserTimers): NoticeController {
  let handle: unknown = null;
  const cancel = () => {
    if (handle !== null) timers.clearTimeout(handle);
    handle = null;
  };
  return {
    show(text, ms = DEFAULT_NOTICE_MS) {
      cancel();
      setText(text);
      handle = timers.setTimeout(() => {
        handle = null;
        setText('');
      }, ms);
    },
    clear() {
      cancel();
      setText('');
    },
  };
}
