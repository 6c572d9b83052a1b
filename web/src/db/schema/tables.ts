// The 21 local tables, columns in declaration order. The backend stand-in builds its PostgreSQL
// tables from these same declarations.
import { integer, real, table, text } from './columns';

const key = text({ notNull: true, primaryKey: true });
const uuidKey = text({ notNull: true, primaryKey: true, default: 'uuid' });
const createdAt = text({ notNull: true, default: 'now' });
const textNN = text({ notNull: true });
const realNN = real({ notNull: true });
const integerNN = integer({ notNull: true });
const ref = <const T extends string>(references: T) => text({ notNull: true, references });

export const organizations = table('organizations', {
  id: uuidKey,
  name: textNN,
  created_at: createdAt,
  org_short_id: text({ notNull: true, default: { literal: 'ZZZZ' } }),
});

export const user_profiles = table('user_profiles', {
  id: key,
  org_id: text({ references: 'organizations' }),
  created_at: createdAt,
  user_role: textNN,
});

export const sample_locations = table('sample_locations', {
  id: uuidKey,
  label: textNN,
  lat: realNN,
  long: realNN,
  is_enabled: realNN,
  char_id: textNN,
  external_penguin_data_id: integer({ references: 'external_database_penguin_data' }),
  external_scar_id: text({ references: 'external_database_scar_locations' }),
});

export const sample_group_metadata = table('sample_group_metadata', {
  id: uuidKey,
  created_at: createdAt,
  org_id: text({ references: 'organizations' }),
  user_id: text({ references: 'user_profiles' }),
  human_readable_sample_id: textNN,
  collection_date: textNN,
  collection_datetime_utc: text(),
  loc_id: ref('sample_locations'),
  latitude_recorded: real(),
  longitude_recorded: real(),
  notes: text(),
  updated_at: textNN,
  proximity_category: text(),
  excluded: integerNN,
  penguin_count: integer(),
  penguin_present: integerNN,
});

export const file_nodes = table('file_nodes', {
  id: uuidKey,
  org_id: ref('organizations'),
  parent_id: text(),
  name: textNN,
  type: textNN,
  created_at: createdAt,
  updated_at: createdAt,
  version: integer({ notNull: true, default: { literal: 1 } }),
  sample_group_id: text({ references: 'sample_group_metadata' }),
  droppable: integerNN,
});

export const role_permissions = table('role_permissions', {
  id: key,
  role: textNN,
  permission: textNN,
});

export const user_roles = table('user_roles', {
  id: key,
  user_id: ref('user_profiles'),
  role: textNN,
});

export const external_database_scar_locations = table('external_database_scar_locations', {
  id: key,
  narrative: textNN,
});

export const external_database_penguin_data = table('external_database_penguin_data', {
  id: key,
  penguin_count: integerNN,
  day: integer(),
  month: integer(),
  year: integerNN,
  common_name: textNN,
  count_type: textNN,
});

export const organization_settings = table('organization_settings', {
  id: key,
});

// Keyed by the user's id, which is declared not null with a reference rather than as primary key.
export const user_settings = table('user_settings', {
  id: ref('user_profiles'),
  taxonomic_starburst_max_rank: textNN,
  globe_datapoint_poles: integerNN,
  globe_datapoint_color: textNN,
  globe_datapoint_diameter: textNN,
});

export const processed_data_improved = table('processed_data_improved', {
  id: key,
  data_type: textNN,
  user_id: ref('user_profiles'),
  org_id: ref('organizations'),
  sample_id: ref('sample_group_metadata'),
  created_at: createdAt,
  processing_state: textNN,
  status_message: text(),
  progress_percentage: real(),
});

const castMeasurements = {
  depth: real(),
  pressure: real(),
  sea_pressure: real(),
  temperature: real(),
  chlorophyll_a: real(),
  salinity: real(),
  speed_of_sound: real(),
  specific_conductivity: real(),
};

const castOwners = {
  user_id: ref('user_profiles'),
  org_id: ref('organizations'),
  sample_id: ref('sample_group_metadata'),
};

const castUnits = {
  depth_unit: text(),
  pressure_unit: text(),
  sea_pressure_unit: text(),
  temperature_unit: text(),
  chlorophyll_a_unit: text(),
  salinity_unit: text(),
  speed_of_sound_unit: text(),
  specific_conductivity_unit: text(),
};

export const processed_ctd_rbr_data_values = table('processed_ctd_rbr_data_values', {
  id: key,
  timestamp: createdAt,
  ...castMeasurements,
  processed_data_id: ref('processed_data_improved'),
  ...castOwners,
  ...castUnits,
});

export const raw_ctd_rbr_data_values = table('raw_ctd_rbr_data_values', {
  id: uuidKey,
  timestamp: createdAt,
  ...castMeasurements,
  raw_data_id: ref('raw_data_improved'),
  ...castOwners,
  ...castUnits,
});

export const processed_nutrient_ammonia_data = table('processed_nutrient_ammonia_data', {
  id: uuidKey,
  processed_data_id: ref('processed_data_improved'),
  user_id: ref('user_profiles'),
  org_id: ref('organizations'),
  sample_id: ref('sample_group_metadata'),
  ammonia: realNN,
  ammonium: realNN,
});

export const processed_kraken_uniq_report = table('processed_kraken_uniq_report', {
  id: uuidKey,
  percentage: realNN,
  reads: integerNN,
  tax_reads: integerNN,
  kmers: integerNN,
  duplication: realNN,
  coverage: realNN,
  tax_id: integerNN,
  rank: textNN,
  tax_name: textNN,
  parent_id: text(),
  children_ids: text(),
  processed_data_id: ref('processed_data_improved'),
  user_id: ref('user_profiles'),
  org_id: ref('organizations'),
  sample_id: ref('sample_group_metadata'),
  e_score: realNN,
});

export const raw_data_improved = table('raw_data_improved', {
  id: uuidKey,
  data_type: textNN,
  user_id: textNN,
  org_id: textNN,
  sample_id: textNN,
  created_at: createdAt,
});

export const raw_nutrient_ammonia_data = table('raw_nutrient_ammonia_data', {
  id: uuidKey,
  ammonia: realNN,
  raw_data_id: textNN,
  sample_id: textNN,
  org_id: textNN,
  user_id: text(),
});

export const raw_fastq_data = table('raw_fastq_data', {
  id: uuidKey,
  feature_id: textNN,
  sequence: textNN,
  quality: textNN,
  run_id: textNN,
  read: integerNN,
  ch: integerNN,
  start_time: textNN,
  sample_id_fastq: textNN,
  barcode: textNN,
  barcode_alias: textNN,
  parent_read_id: textNN,
  basecall_model_version_id: textNN,
  quality_median: realNN,
  flow_cell_id: textNN,
  protocol_group_id: textNN,
  raw_data_id: ref('raw_data_improved'),
  user_id: ref('user_profiles'),
  org_id: ref('organizations'),
  sample_id: ref('sample_group_metadata'),
});

export const processed_kraken_uniq_stdout = table('processed_kraken_uniq_stdout', {
  id: key,
  user_id: ref('user_profiles'),
  org_id: ref('organizations'),
  sample_id: ref('sample_group_metadata'),
  processed_data_id: ref('processed_data_improved'),
  classified: integerNN,
  feature_id: textNN,
  tax_id: integerNN,
  read_length: integerNN,
  hit_data: textNN,
});

export const taxdb_pr2 = table('taxdb_pr2', {
  id: key,
  parent_id: integerNN,
  rank: textNN,
  tax_name: textNN,
});
