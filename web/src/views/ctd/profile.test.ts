import { describe, expect, test } from 'vitest';
import { depthAxisLabel, displayName, displayRows, horizontalAxisLabel, offeredVariables, seriesColour, seriesPoints } from './profile';

test.each([
  ['speed_of_sound', 'Speed of Sound'],
  ['chlorophyll_a', 'Chlorophyll a'],
  ['depth_unit', 'Depth_unit'],
  ['sea_pressure_unit', 'Sea Pressure_unit'],
  ['specific_conductivity', 'Specific Conductivity'],
  ['processed_data_id', 'Processed Data Id'],
  ['SPEED_OF_SOUND', 'SPEED of SOUND'],
])('%s is shown as %s', (key, name) => {
  expect(displayName(key)).toBe(name);
});

describe('offered variables', () => {
  const rows = displayRows([
    {
      depth: 1.5,
      depth_unit: 'm',
      temperature: 4.2,
      temperature_unit: '°C',
      salinity: null,
      salinity_unit: 'PSU',
      pressure: 11.6,
      pressure_unit: '',
      chlorophyll_a: 0.3,
    },
    { depth: 2.5, depth_unit: 'm', temperature: 4.1, temperature_unit: '°C', salinity: 34.1, salinity_unit: 'PSU', pressure: 12.6 },
  ]);

  test('come from the first row only, in the plotted order, with its units or N/A', () => {
    expect(offeredVariables(rows)).toEqual([
      { name: 'Depth', unit: 'm' },
      { name: 'Pressure', unit: 'N/A' },
      { name: 'Temperature', unit: '°C' },
      { name: 'Chlorophyll a', unit: 'N/A' },
    ]);
    expect(offeredVariables([])).toEqual([]);
  });

  test.each([
    [[], 'Variable Value'],
    [[{ name: 'Temperature', unit: '°C' }], 'Temperature (°C)'],
    [
      [
        { name: 'Temperature', unit: '°C' },
        { name: 'Depth', unit: 'm' },
      ],
      'Variable Value',
    ],
  ])('the value axis for %j is labelled %j', (selected, label) => {
    expect(horizontalAxisLabel(selected)).toBe(label);
  });

  test('the depth axis takes the unit of Depth, or m without it', () => {
    expect(depthAxisLabel([{ name: 'Depth', unit: 'dbar?' }])).toBe('Depth (dbar?)');
    expect(depthAxisLabel([{ name: 'Temperature', unit: '°C' }])).toBe('Depth (m)');
  });
});

test('a series keeps rows with both values, sorted by value and then depth', () => {
  const rows = [
    { Depth: 3, Temperature: 4 },
    { Depth: 1, Temperature: 5 },
    { Depth: null, Temperature: 1 },
    { Depth: 2, Temperature: 4 },
    { Depth: 4, Temperature: null },
    { Depth: 5 },
  ];
  expect(seriesPoints(rows, 'Temperature')).toEqual([
    { value: 4, depth: 2 },
    { value: 4, depth: 3 },
    { value: 5, depth: 1 },
  ]);
});

test('series colours repeat after the eighth', () => {
  expect([0, 7, 8].map(seriesColour)).toEqual(['#8884d8', '#FF8042', '#8884d8']);
});
