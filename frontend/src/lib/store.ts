// A small external store: a reducer, its state and listeners. Components
// read it through useStoreSelect, which re-renders them only when the
// selected value changes, so a clock tick does not redraw a form.
import { useCallback, useSyncExternalStore } from 'react';

export type Reducer<S, A> = (state: S, action: A) => S;

export interface Store<S, A> {
  getState: () => S;
  dispatch: (action: A) => void;
  subscribe: (listener: () => void) => () => void;
}

export function createStore<S, A>(reducer: Reducer<S, A>, initial: S): Store<S, A> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    dispatch: (action) => {
      const next = reducer(state, action);
      if (Object.is(next, state)) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** A store whose only action is a partial update; for plain shell values. */
export type ValueStore<S> = Store<S, Partial<S> | ((state: S) => Partial<S>)>;

export function createValueStore<S extends object>(initial: S): ValueStore<S> {
  return createStore<S, Partial<S> | ((state: S) => Partial<S>)>((state, change) => {
    const patch = typeof change === 'function' ? change(state) : change;
    let changed = false;
    for (const key of Object.keys(patch) as Array<keyof S>) {
      if (!Object.is(state[key], patch[key])) changed = true;
    }
    return changed ? { ...state, ...patch } : state;
  }, initial);
}

/**
 * The selected part of a store's state. The selector must return a value
 * that stays identical while the state it reads is unchanged (a field, not
 * a new object).
 */
export function useStoreSelect<S, A, T>(store: Store<S, A>, select: (state: S) => T): T {
  // The selector may be an inline arrow; reading through the latest one is fine.
  const getSnapshot = useCallback(() => select(store.getState()), [store, select]);
  return useSyncExternalStore(store.subscribe, getSnapshot, getSnapshot);
}
