// @vitest-environment happy-dom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import { AmmoniaDetails } from './AmmoniaDetails';

afterEach(cleanup);

test('the first row is shown with two decimals; no rows shows "No data available"', () => {
  const { container, rerender } = render(
    <AmmoniaDetails
      data={[
        { ammonia: 1.005, ammonium: 58.7421 },
        { ammonia: 9, ammonium: 9 },
      ]}
    />,
  );
  expect(screen.getByRole('heading', { name: 'Nutrient Ammonia Details' })).toBeTruthy();
  expect([...container.querySelectorAll('p')].map((p) => p.textContent)).toEqual(['1.00', '58.74']);
  expect(screen.getByText('Ammonium Value (NH₄⁺) μmol/L')).toBeTruthy();
  rerender(<AmmoniaDetails data={[]} />);
  expect(screen.getByText('No data available')).toBeTruthy();
});
