// @vitest-environment happy-dom
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';

const signUp = vi.hoisted(() => vi.fn());
vi.mock('../sync/backendConnector', () => ({ backendConnector: { signUp } }));

import { SIGN_UP_MESSAGE, SignUpForm } from './SignUpForm';
import { isValidEmail, isValidPassword } from './signUpValidity';

beforeEach(() => signUp.mockReset());
afterEach(cleanup);

const field = (name: string) => screen.getByLabelText(name, { selector: 'input' }) as HTMLInputElement;
const mark = (name: string) => field(name).dataset.valid;

function renderForm() {
  const navigate = vi.fn();
  render(<SignUpForm navigate={navigate} />);
  return { navigate, user: userEvent.setup() };
}

test.each([
  ['a@b.c', true],
  ['first.last@sea.example.org', true],
  ['a@b', false],
  ['a b@c.d', false],
  ['a@b@c.d', false],
  ['@b.c', false],
])('e-mail %j valid: %j', (email, valid) => expect(isValidEmail(email)).toBe(valid));

test.each([
  ['Abcdefg1', true],
  ['Abcdef1', false],
  ['abcdefg1', false],
  ['ABCDEFG1', false],
  ['Abcdefgh', false],
])('password %j valid: %j', (password, valid) => expect(isValidPassword(password)).toBe(valid));

test('a confirmation typed first turns valid as soon as the password agrees and is valid', async () => {
  const { user } = renderForm();
  expect(mark('confirm password')).toBeUndefined(); // an empty field shows no mark
  await user.type(field('confirm password'), 'Abcdefg1');
  expect(mark('confirm password')).toBe('false');
  expect(screen.getByText('Passwords must match')).toBeTruthy();
  await user.type(field('password'), 'Abcdefg');
  expect(mark('password')).toBe('false');
  expect(screen.getByText('Password must be at least 8 characters and contain uppercase, lowercase, and numbers')).toBeTruthy();
  await user.type(field('password'), '1');
  expect(mark('password')).toBe('true');
  expect(mark('confirm password')).toBe('true');
  expect(screen.queryByText('Passwords must match')).toBeNull();
  expect(field('confirm password').style.borderColor).toBe('rgb(34, 197, 94)');
});

test('a confirmation equal to a password that breaks the rule is not called a mismatch', async () => {
  const { user } = renderForm();
  await user.type(field('password'), 'abcdefgh');
  await user.type(field('confirm password'), 'abcdefgh');
  expect(mark('confirm password')).toBe('false');
  expect(screen.queryByText('Passwords must match')).toBeNull();
  expect(screen.getByText('Password must be at least 8 characters and contain uppercase, lowercase, and numbers')).toBeTruthy();
  await user.type(field('confirm password'), 'x');
  expect(screen.getByText('Passwords must match')).toBeTruthy();
});

test('refusals before sending, then a weak password still goes to the backend', async () => {
  const { user, navigate } = renderForm();
  const submit = () => user.click(screen.getByRole('button', { name: 'Sign Up' }));
  // the browser's own required check would stop these first; the form's own check stands behind it
  field('email').required = false;
  field('password').required = false;
  field('confirm password').required = false;
  await submit();
  expect(screen.getByRole('alert').textContent).toContain('Email and password are required.');
  await user.type(field('email'), 'a@b.c');
  await user.type(field('password'), 'abc');
  await user.type(field('confirm password'), 'abd');
  await submit();
  expect(screen.getByRole('alert').textContent).toContain('Passwords do not match.');
  expect(signUp).not.toHaveBeenCalled();

  await user.clear(field('confirm password'));
  await user.type(field('confirm password'), 'abc');
  signUp.mockResolvedValueOnce({ user: null, session: null });
  await submit();
  expect(signUp).toHaveBeenCalledWith('a@b.c', 'abc');
  await waitFor(() => expect(navigate).toHaveBeenCalledWith('login', { email: 'a@b.c', message: SIGN_UP_MESSAGE }));
});

test('a refused sign-up shows the backend message and frees the form', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const { user, navigate } = renderForm();
  let refuse!: (e: Error) => void;
  signUp.mockReturnValueOnce(new Promise((_, reject) => (refuse = reject)));
  await user.type(field('email'), 'a@b.c');
  await user.type(field('password'), 'Abcdefg1');
  await user.type(field('confirm password'), 'Abcdefg1');
  await user.click(screen.getByRole('button', { name: 'Sign Up' }));
  expect(screen.getByRole('button', { name: /Signing Up/ }).hasAttribute('disabled')).toBe(true);
  expect(field('email').disabled).toBe(true);
  refuse(new Error('User already registered'));
  await waitFor(() => expect(screen.getByRole('alert').textContent).toContain('User already registered'));
  expect(field('email').disabled).toBe(false);
  expect(navigate).not.toHaveBeenCalled();
});
