// Where each list of a native reply is stored, and the columns read from its rows, in order.

const castColumns = (dataId: 'raw_data_id' | 'processed_data_id') =>
  [
    'id',
    'timestamp',
    'depth',
    'pressure',
    'sea_pressure',
    'temperature',
    'chlorophyll_a',
    'salinity',
    'speed_of_sound',
    'specific_conductivity',
    dataId,
    'user_id',
    'org_id',
    'sample_id',
    'depth_unit',
    'pressure_unit',
    'sea_pressure_unit',
    'temperature_unit',
    'chlorophyll_a_unit',
    'salinity_unit',
    'speed_of_sound_unit',
    'specific_conductivity_unit',
  ] as const;

export interface ReplyTable {
  table: string;
  columns: readonly string[];
}

export const RAW_CTD: ReplyTable = { table: 'raw_ctd_rbr_data_values', columns: castColumns('raw_data_id') };
export const PROCESSED_CTD: ReplyTable = { table: 'processed_ctd_rbr_data_values', columns: castColumns('processed_data_id') };

export const RAW_FASTQ: ReplyTable = {
  table: 'raw_fastq_data',
  columns: [
    'id',
    'feature_id',
    'sequence',
    'quality',
    'run_id',
    'read',
    'ch',
    'start_time',
    'sample_id_fastq',
    'barcode',
    'barcode_alias',
    'parent_read_id',
    'basecall_model_version_id',
    'quality_median',
    'flow_cell_id',
    'protocol_group_id',
    'raw_data_id',
    'user_id',
    'org_id',
    'sample_id',
  ],
};

export const KRAKEN_REPORT: ReplyTable = {
  table: 'processed_kraken_uniq_report',
  columns: [
    'id',
    'percentage',
    'reads',
    'tax_reads',
    'kmers',
    'duplication',
    'coverage',
    'tax_id',
    'rank',
    'tax_name',
    'parent_id',
    'children_ids',
    'processed_data_id',
    'user_id',
    'org_id',
    'sample_id',
    'e_score',
  ],
};

export const KRAKEN_STDOUT: ReplyTable = {
  table: 'processed_kraken_uniq_stdout',
  columns: ['id', 'user_id', 'org_id', 'sample_id', 'processed_data_id', 'classified', 'feature_id', 'tax_id', 'read_length', 'hit_data'],
};
