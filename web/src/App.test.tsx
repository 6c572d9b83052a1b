// @vitest-environment happy-dom
import { render, screen, cleanup } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import { App } from './App';

afterEach(cleanup);

test('the main page root renders', () => {
  render(<App />);
  expect(screen.getByText('Brinewell')).toBeTruthy();
});
