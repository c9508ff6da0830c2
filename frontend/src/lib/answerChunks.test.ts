import { describe, expect, it } from 'vitest';
import { ListCollector, takeLongLists, type ListSlice } from './answerChunks';

const records = (n: number, tag: string) => Array.from({ length: n }, (_, i) => ({ uuid: `${tag}-${i}`, details: { n: String(i) } }));

function answer() {
  return {
    health_score: 86,
    local_data: {
      counts: { parties: 7 },
      recent_parties: records(7, 'p'),
      recent_items: records(3, 'i'),
      document_lines: records(6, 'l'),
      nested: { deeper: { list: records(5, 'n') } },
    },
    // A list of lists stays whole: only lists held by objects are split.
    matrix: [records(9, 'm')],
    top: records(4, 't'),
  };
}

function roundTrip(value: unknown, size: number): { restored: unknown; places: string[] } {
  const slices: ListSlice[] = [];
  const places: string[] = [];
  // The slices and the rest cross a structured clone on their way, as between threads.
  const rest = structuredClone(
    takeLongLists(value, size, (slice) => {
      places.push(`${slice.path.join('.')}:${slice.items.length}`);
      expect(slice.items.length).toBeLessThanOrEqual(size);
      slices.push(structuredClone(slice));
    }),
  );
  const collector = new ListCollector();
  for (const slice of slices) collector.add(slice);
  return { restored: collector.restore(rest), places };
}

describe('answers in slices', () => {
  it.each([
    ['slices shorter than most lists', 2],
    ['one record per slice', 1],
    ['slices as long as the longest list', 7],
    ['slices longer than every list', 100],
  ])('puts every list back whole and in order: %s', (_name, size) => {
    expect(roundTrip(answer(), size).restored).toEqual(answer());
  });

  it('sends the long lists ahead in slices of the given size, naming their place', () => {
    expect(roundTrip(answer(), 3).places).toEqual([
      'local_data.recent_parties:3',
      'local_data.recent_parties:3',
      'local_data.recent_parties:1',
      'local_data.document_lines:3',
      'local_data.document_lines:3',
      'local_data.nested.deeper.list:3',
      'local_data.nested.deeper.list:2',
      'top:3',
      'top:1',
    ]);
  });

  it('leaves values that are not objects as they are', () => {
    for (const value of [null, 3, 'text', [1, 2, 3, 4]]) {
      expect(roundTrip(structuredClone(value), 1).restored).toEqual(value);
    }
  });

  it('fails when a list has no place in the rest of the answer', () => {
    const collector = new ListCollector();
    collector.add({ path: ['local_data', 'recent_parties'], items: [1] });
    expect(() => collector.restore({ local_data: {} })).toThrow('answer list local_data.recent_parties has no place in the answer');
  });
});
