import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createNoticeController } from './notice';

describe('notice timer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function controller() {
    const texts: string[] = [];
    const notice = createNoticeController((text) => texts.push(text));
    const current = () => texts[texts.length - 1] ?? '';
    return { notice, current };
  }

  it('hides a notice after 3200 ms unless told otherwise', () => {
    const { notice, current } = controller();
    notice.show('ثبت شد');
    vi.advanceTimersByTime(3199);
    expect(current()).toBe('ثبت شد');
    vi.advanceTimersByTime(1);
    expect(current()).toBe('');

    notice.show('اتصال برگشت', 2200);
    vi.advanceTimersByTime(2199);
    expect(current()).toBe('اتصال برگشت');
    vi.advanceTimersByTime(1);
    expect(current()).toBe('');
  });

  it('gives a replacing notice a full new duration', () => {
    const { notice, current } = controller();
    notice.show('first', 3200);
    vi.advanceTimersByTime(3000);
    notice.show('second', 3200);
    vi.advanceTimersByTime(3000); // the first timer would have fired by now
    expect(current()).toBe('second');
    vi.advanceTimersByTime(200);
    expect(current()).toBe('');
  });

  it('clearing empties the text and cancels the pending hide', () => {
    const { notice, current } = controller();
    notice.show('first');
    notice.clear();
    expect(current()).toBe('');
    notice.show('second', 6000);
    vi.advanceTimersByTime(3200); // the cancelled timer must not hide this one
    expect(current()).toBe('second');
    expect(vi.getTimerCount()).toBe(1);
  });
});
