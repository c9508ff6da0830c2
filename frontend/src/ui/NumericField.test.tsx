// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { NumericField, storedNumberText } from './NumericField';

function Harness({ initial = '' }: { initial?: string }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <NumericField label="مبلغ" value={value} onValueChange={setValue} />
      <output aria-label="stored">{value}</output>
      <button type="button" onClick={() => setValue('')}>
        پاک
      </button>
    </>
  );
}

describe('NumericField', () => {
  afterEach(() => cleanup());

  it.each([
    ['۱۲٬۵۰۰', '12500'],
    ['١٢٫٥', '12.5'],
    ['12abc', '12abc'],
  ])('stores %s as %s', (raw, want) => {
    expect(storedNumberText(raw)).toBe(want);
  });

  it('keeps Persian digits on screen, stores ASCII, and takes a value set from outside', () => {
    render(<Harness />);
    const field = screen.getByLabelText('مبلغ') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '۱٬۲۵۰' } });
    expect(field.value).toBe('۱٬۲۵۰');
    expect(screen.getByLabelText('stored').textContent).toBe('1250');
    expect(field.getAttribute('aria-invalid')).toBeNull();
    fireEvent.change(field, { target: { value: '۱۲x' } });
    expect(field.getAttribute('aria-invalid')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'پاک' }));
    expect(field.value).toBe('');
  });
});
