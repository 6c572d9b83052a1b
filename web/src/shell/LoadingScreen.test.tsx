// @vitest-environment happy-dom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import { LoadingScreen } from './LoadingScreen';

afterEach(cleanup);

const HINT = 'This should take no longer than a minute...';

test.each([
  ['Authenticating...', 'Verifying your credentials and retrieving your user profile...'],
  ['Loading your profile', 'Setting up your workspace and preparing the application...'],
  ['Syncing data', 'Retrieving and synchronizing your data with the server...'],
  // the first matching rule wins
  ['Syncing while Authenticating', 'Verifying your credentials and retrieving your user profile...'],
  ['authenticating', 'Preparing your workspace...'],
  [undefined, 'Preparing your workspace...'],
])('message %j shows the detail line %j', (message, detail) => {
  render(<LoadingScreen message={message} />);
  expect(screen.getByRole('heading').textContent).toBe(message ?? 'Loading application...');
  expect(screen.getByText(detail)).toBeTruthy();
  expect(screen.getByText(HINT)).toBeTruthy();
});

test('the refresh hint can be left out', () => {
  render(<LoadingScreen showRefreshHint={false} />);
  expect(screen.queryByText(HINT)).toBeNull();
});
