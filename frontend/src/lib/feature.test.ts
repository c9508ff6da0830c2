import { describe, expect, it } from 'vitest';
import { defineFeature, FeatureStores } from './feature';

type Action = { type: 'edit'; value: string } | { type: 'saved' } | { type: 'setTab' };

const formFeature = (name: string) =>
  defineFeature<{ value: string }, Action>({
    name,
    reducer: (state, action) => (action.type === 'edit' ? { value: action.value } : action.type === 'saved' ? { value: '' } : state),
    initial: () => ({ value: '' }),
    formEdits: ['edit'],
    formSettles: ['saved'],
  });

describe('feature stores', () => {
  it('track which forms hold unsaved edits and report each change once', () => {
    const stores = new FeatureStores();
    const parties = formFeature('parties');
    const items = formFeature('items');
    const reports: boolean[] = [];
    stores.onUnsavedChange((unsaved) => reports.push(unsaved));

    const steps: Array<[ReturnType<typeof formFeature>, Action, boolean]> = [
      [parties, { type: 'setTab' }, false], // not an edit of the form
      [parties, { type: 'edit', value: 'a' }, true],
      [items, { type: 'edit', value: 'b' }, true],
      [parties, { type: 'saved' }, true], // the items form still holds edits
      [items, { type: 'edit', value: 'c' }, true],
      [items, { type: 'saved' }, false],
    ];
    for (const [def, action, want] of steps) {
      stores.get(def).dispatch(action);
      expect([def.name, action.type, stores.hasUnsavedEdits()]).toEqual([def.name, action.type, want]);
    }
    expect(reports).toEqual([true, false]);
    expect(stores.get(items).getState()).toEqual({ value: '' });
  });
});
