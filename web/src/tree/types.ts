// Rows of the tables the tree reads, as the local database returns them.
import type { Selectable } from 'kysely';
import type { Database } from '../db/schema/database';

export type FileNodeRow = Selectable<Database['file_nodes']>;
export type SampleGroupRow = Selectable<Database['sample_group_metadata']>;
export type LocationRow = Selectable<Database['sample_locations']>;
export type PenguinDataRow = Selectable<Database['external_database_penguin_data']>;
