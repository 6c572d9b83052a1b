// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { NodeActionsMenu } from './NodeActionsMenu';

afterEach(cleanup);

const menu = (canDelete: boolean) => {
  const actions = { onMove: vi.fn(), onDelete: vi.fn() };
  render(<NodeActionsMenu name="Ice edge" canModify canDelete={canDelete} {...actions} />);
  return { ...actions, button: screen.getByRole('button', { name: 'Actions for Ice edge' }) };
};

test.each([
  ['a primary press', (b: HTMLElement) => fireEvent.pointerDown(b, { button: 0 })],
  ['Enter', (b: HTMLElement) => fireEvent.keyDown(b, { key: 'Enter' })],
  ['Arrow Down', (b: HTMLElement) => fireEvent.keyDown(b, { key: 'ArrowDown' })],
])('%s on the button opens the menu with the allowed actions; an item runs its action', async (_gesture, open) => {
  const { button, onMove, onDelete } = menu(false);
  expect(screen.queryByRole('menu')).toBeNull();
  open(button);
  await screen.findByRole('menu');
  expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['Move']);
  fireEvent.click(screen.getByRole('menuitem', { name: 'Move' }));
  expect(onMove).toHaveBeenCalledTimes(1);
  expect(onDelete).not.toHaveBeenCalled();
});

test('a secondary press or another key leaves the menu closed', () => {
  const { button } = menu(true);
  fireEvent.pointerDown(button, { button: 2 });
  fireEvent.keyDown(button, { key: 'a' });
  expect(screen.queryByRole('menu')).toBeNull();
});
