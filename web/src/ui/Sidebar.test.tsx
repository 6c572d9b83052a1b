// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { MOBILE_QUERY, Sidebar } from './Sidebar';

// A window narrower than 768 px: the sidebars are sheets.
beforeEach(() => {
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (query: string) => ({ matches: query === MOBILE_QUERY, media: query, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
  );
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Harness({ initiallyOpen }: { initiallyOpen: boolean }) {
  const [open, setOpen] = useState(initiallyOpen);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        select a location
      </button>
      <Sidebar side="right" open={open} onToggle={() => setOpen((was) => !was)} aria-label="Location summary">
        <p>Cape Royds</p>
      </Sidebar>
    </>
  );
}

const sheet = () => screen.queryByRole('dialog', { name: 'Location summary' });

describe('below 768 px the sidebar is a sheet that follows its open state', () => {
  test('closed at first, it opens when its state opens (a click on a globe point)', () => {
    render(<Harness initiallyOpen={false} />);
    expect(sheet()).toBeNull();
    fireEvent.click(screen.getByText('select a location'));
    expect(sheet()?.textContent).toContain('Cape Royds');
  });

  test.each([
    ['Escape', () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })],
    ['Control+B', () => fireEvent.keyDown(window, { key: 'b', ctrlKey: true })],
    ['Command+B', () => fireEvent.keyDown(window, { key: 'B', metaKey: true })],
  ])('open at first, %s closes it through the open state, and the shortcut opens it again', (_, close) => {
    render(<Harness initiallyOpen />);
    expect(sheet()).not.toBeNull();
    act(close);
    expect(sheet()).toBeNull();
    act(() => {
      fireEvent.keyDown(window, { key: 'b', ctrlKey: true });
    });
    expect(sheet()).not.toBeNull();
  });
});
