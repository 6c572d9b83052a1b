// The units of every measurement column of a cast's rows, as the cast command gives them: a
// fixture of the page's and the backend's tests of cast rows.
export const CAST_UNITS = {
  depth_unit: 'm',
  pressure_unit: 'dbar',
  sea_pressure_unit: 'dbar',
  temperature_unit: '°C',
  chlorophyll_a_unit: 'µg/L',
  salinity_unit: 'PSU',
  speed_of_sound_unit: 'm/s',
  specific_conductivity_unit: 'µS/cm',
} as const;
