import { describe, expect, it } from 'vitest';
import { localApiHeaders, localApiToken } from './token';

describe('local api token', () => {
  it('reads only a text token', () => {
    expect(localApiToken({ __QOV_LOCAL_API_TOKEN__: 'abc' })).toBe('abc');
    expect(localApiToken({})).toBe('');
    expect(localApiToken({ __QOV_LOCAL_API_TOKEN__: 42 })).toBe('');
  });

  it('adds the header only when there is a token', () => {
    expect(localApiHeaders('abc')).toEqual({ 'Content-Type': 'application/json', 'X-Qov-Token': 'abc' });
    expect(localApiHeaders('')).toEqual({ 'Content-Type': 'application/json' });
  });
});
