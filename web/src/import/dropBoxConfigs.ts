// One record per data-import tile, in the order the grid shows them.
import { DataType } from '../db/schema/enums';

export interface ModalField {
  name: string;
  type: string;
  label: string;
  tooltip: string;
}

export interface DropBoxConfig {
  id: DataType;
  label: string;
  dataType: DataType;
  /** MIME type to file extensions with their leading dot. */
  expectedFileTypes?: Record<string, string[]>;
  isEnabled: boolean;
  isModalInput: boolean;
  processFunctionName: string;
  modalFields: ModalField[];
  acceptsMultipleFiles?: boolean;
}

export const dropBoxConfigs: readonly DropBoxConfig[] = [
  {
    id: DataType.NutrientAmmonia,
    label: 'Nutrient Ammonia',
    dataType: DataType.NutrientAmmonia,
    isEnabled: true,
    isModalInput: true,
    // ammonia is computed in the page: this names no native command
    processFunctionName: 'handle_nutrient_ammonia',
    modalFields: [
      {
        name: 'ammoniaValue',
        type: 'number',
        label: 'Ammonia Value',
        tooltip: 'Please input the Ammonia value, this will be converted to Ammonium.',
      },
    ],
  },
  {
    id: DataType.CTD,
    label: 'CTD Data',
    dataType: DataType.CTD,
    expectedFileTypes: { 'application/octet-stream': ['.rsk'] },
    isEnabled: true,
    isModalInput: false,
    processFunctionName: 'handle_ctd_data',
    modalFields: [],
  },
  {
    id: DataType.Sequence,
    label: 'Sequencing Data',
    dataType: DataType.Sequence,
    expectedFileTypes: { 'text/plain': ['.fastq', '.fq', '.fasta', '.fa', '.gz'] },
    isEnabled: true,
    isModalInput: false,
    processFunctionName: 'handle_sequence_data',
    modalFields: [],
    acceptsMultipleFiles: true,
  },
];

/** The open-file dialog's options for a tile: one filter per MIME type, extensions without the dot. */
export function fileDialogOptions(config: DropBoxConfig) {
  return {
    multiple: config.acceptsMultipleFiles ?? false,
    directory: false,
    ...(config.expectedFileTypes && {
      filters: Object.entries(config.expectedFileTypes).map(([name, extensions]) => ({
        name,
        extensions: extensions.map((e) => e.replace(/^\./, '')),
      })),
    }),
  };
}
