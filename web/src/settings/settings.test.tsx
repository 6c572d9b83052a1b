// @vitest-environment happy-dom
import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import { useAuthStore } from '../state/authStore';
import { pageForEachTest, USER, type PageFixture } from '../test/pageFixture';
import { pointRadiusOf } from './globeDefaults';
import { SettingsDialog } from './SettingsDialog';
import { useUserSettings } from './useUserSettings';

test.each([
  ['5', 5],
  ['0.25 deg', 0.25],
  ['', 0.1],
  ['wide', 0.1],
  [null, 0.1],
])('a diameter text %j draws points of radius %d', (text, radius) => {
  expect(pointRadiusOf(text)).toBe(radius);
});

describe('settings', () => {
  let page: PageFixture;
  pageForEachTest((opened) => (page = opened));
  const row = async () => (await page.rows('SELECT * FROM user_settings'))[0];

  test('the first save creates the row with defaults for what was left empty; the title then reads "Edit Settings"', async () => {
    const { rerender } = render(<SettingsDialog isOpen onClose={() => undefined} />, { wrapper: page.wrapper });
    await screen.findByText('Create Your Settings');
    // the title shows while the row is still being read; the description only once it is read
    expect(await screen.findByText('Create New Setting')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Color (RGBA)'), { target: { value: 'rgba(255, 0, 0, 0.5)' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(async () =>
      expect(await row()).toEqual({
        id: USER,
        taxonomic_starburst_max_rank: 'sequence',
        globe_datapoint_poles: 0,
        globe_datapoint_color: 'rgba(255, 0, 0, 0.5)',
        globe_datapoint_diameter: '0.1',
      }),
    );
    rerender(<SettingsDialog isOpen onClose={() => undefined} />);
    await screen.findByText('Edit Settings');
    expect(screen.getByText('User Settings')).toBeTruthy();

    // an existing row is updated in place; a cleared diameter is stored as the empty text
    fireEvent.change(screen.getByLabelText('Diameter'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('switch', { name: 'Poles' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(async () => expect(await row()).toMatchObject({ globe_datapoint_diameter: '', globe_datapoint_poles: 1 }));
    expect(await page.rows('SELECT id FROM user_settings')).toHaveLength(1);
  });

  test('without a signed-in user both writes fail with their messages', async () => {
    useAuthStore.setState({ user: null });
    const { result } = renderHook(() => useUserSettings(), { wrapper: page.wrapper });
    await waitFor(() => expect(result.current.loading).toBe(false));
    await expect(result.current.addUserSetting({})).rejects.toThrow('Cannot add settings: No current user ID');
    await expect(result.current.updateUserSetting({})).rejects.toThrow('Cannot update settings: No current user ID');
    await act(async () => undefined);
  });
});
