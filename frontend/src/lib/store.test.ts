import { describe, expect, it } from 'vitest';
import { createStore, createValueStore } from './store';

describe('createStore', () => {
  it('tells listeners of changes only', () => {
    const store = createStore((n: number, by: number) => n + by, 1);
    let calls = 0;
    const stop = store.subscribe(() => (calls += 1));
    store.dispatch(2);
    store.dispatch(0);
    expect(store.getState()).toBe(3);
    expect(calls).toBe(1);
    stop();
    store.dispatch(1);
    expect(calls).toBe(1);
  });

  it('keeps the state object when a value update changes nothing', () => {
    const store = createValueStore({ a: 1, b: 'x' });
    const before = store.getState();
    store.dispatch({ a: 1 });
    expect(store.getState()).toBe(before);
    store.dispatch((s) => ({ a: s.a + 1 }));
    expect(store.getState()).toEqual({ a: 2, b: 'x' });
  });
});
