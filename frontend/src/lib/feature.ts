// Screen state that must outlive the screen: a form half filled, the chosen
// tab and filters survive a switch to another section and back, and menu
// actions change them while the screen is not even drawn. So each feature
// declares its reducer here and the shell owns the instances.
import { createContext, useContext } from 'react';
import type { AppIntent } from './intents';
import type { ActionKey } from './menuTree';
import { createStore, useStoreSelect, type Reducer, type Store } from './store';

export interface FeatureDef<S, A> {
  name: string;
  reducer: Reducer<S, A>;
  initial: () => S;
  /** This feature's action for another screen's request, or undefined to ignore it. */
  onIntent?: (intent: AppIntent) => A | undefined;

  /** What a menu or dashboard action does to this feature's state. */
  onNavigate?: Partial<Record<ActionKey, A>>;
  /** What signing out does to this feature's state (a half-typed form must not reach the next user). */
  onSignOut?: A;
  /** Action types that change what the form would save: the form then holds unsaved edits. */
  formEdits?: readonly string[];
  /** Action types after which the form holds nothing unsaved (saved, loaded afresh, emptied, closed). */
  formSettles?: readonly string[];
}

function actionType(action: unknown): string {
  const type = (action as { type?: unknown } | null)?.type;
  return typeof type === 'string' ? type : '';
}

export function defineFeature<S, A>(def: FeatureDef<S, A>): FeatureDef<S, A> {
  return def;
}

/** The shell's feature instances, created on first use and kept for the page's life. */
export class FeatureStores {
  private readonly stores = new Map<FeatureDef<unknown, unknown>, Store<unknown, unknown>>();
  /** Features whose form holds edits not yet saved. */
  private readonly unsaved = new Set<FeatureDef<unknown, unknown>>();
  private readonly unsavedListeners = new Set<(unsaved: boolean) => void>();

  get<S, A>(def: FeatureDef<S, A>): Store<S, A> {
    const key = def as FeatureDef<unknown, unknown>;
    let store = this.stores.get(key);
    if (!store) {
      const inner = createStore(def.reducer, def.initial());
      // Watched at dispatch, beside the reducer, so the reducers stay pure.
      const dispatch = (action: A) => {
        inner.dispatch(action);
        this.track(key, actionType(action));
      };
      store = { ...inner, dispatch } as Store<unknown, unknown>;
      this.stores.set(key, store);
    }
    return store as Store<S, A>;
  }

  /** Whether any form holds edits not yet saved. */
  hasUnsavedEdits(): boolean {
    return this.unsaved.size > 0;
  }

  /** Calls the listener whenever hasUnsavedEdits changes; returns the undo. */
  onUnsavedChange(listener: (unsaved: boolean) => void): () => void {
    this.unsavedListeners.add(listener);
    return () => this.unsavedListeners.delete(listener);
  }

  private track(def: FeatureDef<unknown, unknown>, type: string) {
    const before = this.hasUnsavedEdits();
    if (def.formSettles?.includes(type)) this.unsaved.delete(def);
    else if (def.formEdits?.includes(type)) this.unsaved.add(def);
    const after = this.hasUnsavedEdits();
    if (after !== before) for (const listener of [...this.unsavedListeners]) listener(after);
  }
}

export const FeatureStoresContext = createContext<FeatureStores | null>(null);

function useFeatureStores(): FeatureStores {
  const stores = useContext(FeatureStoresContext);
  if (!stores) throw new Error('feature state needs the shell provider');
  return stores;
}

/** The feature's store (its dispatch keeps its identity). */
export function useFeatureStore<S, A>(def: FeatureDef<S, A>): Store<S, A> {
  return useFeatureStores().get(def);
}

/** A selected part of a feature's state and its stable dispatch. */
export function useFeature<S, A, T>(def: FeatureDef<S, A>, select: (state: S) => T): [T, (action: A) => void] {
  const store = useFeatureStore(def);
  return [useStoreSelect(store, select), store.dispatch];
}
