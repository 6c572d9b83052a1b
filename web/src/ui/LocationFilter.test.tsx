// @vitest-environment happy-dom
import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, expect, test } from 'vitest';
import { LocationFilter } from './LocationFilter';

const LOCATIONS = [
  { id: 'cro', label: 'Cape Crozier' },
  { id: 'roy', label: 'Cape Royds' },
  { id: 'evn', label: 'Cape Evans' },
];

function Panel({ initial, chips }: { initial: string[]; chips?: boolean }) {
  const [selected, setSelected] = useState(initial);
  return (
    <>
      <LocationFilter
        locations={LOCATIONS}
        selected={selected}
        onChange={setSelected}
        trigger={(chosen, ids) => (chips ? `Selected (${ids.size})` : chosen.map((l) => l.label).join(', ') || 'Select locations...')}
        searchPlaceholder="Search locations..."
        matches={(l, search) => l.label.toLowerCase().includes(search.toLowerCase())}
        chips={chips}
      />
      <output>{selected.join(' ')}</output>
    </>
  );
}

afterEach(cleanup);

test('ticking a location in the searched list adds it, ticking it again takes it out', async () => {
  const user = userEvent.setup();
  render(<Panel initial={['evn']} />);
  const trigger = screen.getByRole('combobox', { name: 'Locations' });
  expect(trigger.textContent).toBe('Cape Evans');
  await user.click(trigger);
  await user.type(screen.getByPlaceholderText('Search locations...'), 'roy');
  expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Cape Royds']);
  await user.click(screen.getByRole('option', { name: 'Cape Royds' }));
  expect(screen.getByRole('status').textContent).toBe('evn roy');
  // the button names the chosen ones in the list's order
  expect(trigger.textContent).toBe('Cape Royds, Cape Evans');
  await user.click(screen.getByRole('option', { name: 'Cape Royds' }));
  expect(screen.getByRole('status').textContent).toBe('evn');
});

test('chips show the chosen locations and remove theirs; an id no longer listed still counts', async () => {
  const user = userEvent.setup();
  render(<Panel initial={['gone', 'cro', 'roy']} chips />);
  expect(screen.getByRole('combobox', { name: 'Locations' }).textContent).toBe('Selected (3)');
  expect(screen.getAllByRole('button', { name: /^Remove / }).map((b) => b.getAttribute('aria-label'))).toEqual(['Remove Cape Crozier', 'Remove Cape Royds']);
  await user.click(screen.getByRole('button', { name: 'Remove Cape Crozier' }));
  expect(screen.getByRole('status').textContent).toBe('gone roy');
  expect(screen.getByRole('combobox', { name: 'Locations' }).textContent).toBe('Selected (2)');
});
