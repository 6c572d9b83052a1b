// Parts of the native commands' rows as the commands give them, for the page's and the backend's
// tests of those rows.

/** The units of every measurement column of a cast's rows. */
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

/** The columns of a raw read that the sequencer's file gave no value for. */
export const READ_DETAILS_UNSET = {
  sample_id_fastq: '',
  barcode: '',
  barcode_alias: '',
  parent_read_id: '',
  basecall_model_version_id: '',
  flow_cell_id: '',
  protocol_group_id: '',
} as const;
