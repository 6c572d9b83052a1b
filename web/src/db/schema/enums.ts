// The enumerations whose values the local tables hold; members in declaration order.

export const DataType = { CTD: 'ctd', Sequence: 'sequence', NutrientAmmonia: 'nutrient_ammonia' } as const;
export type DataType = (typeof DataType)[keyof typeof DataType];

export const ProcessingState = {
  Initiated: 'initiated',
  Processing: 'processing',
  Complete: 'complete',
  Error: 'error',
  Saving: 'saving',
} as const;
export type ProcessingState = (typeof ProcessingState)[keyof typeof ProcessingState];

export const ProximityCategory = { Close: 'Close', Far1: 'Far1', Far2: 'Far2' } as const;
export type ProximityCategory = (typeof ProximityCategory)[keyof typeof ProximityCategory];

export const TaxonomicRank = {
  Root: 'root',
  Domain: 'domain',
  Supergroup: 'supergroup',
  Division: 'division',
  Subdivision: 'subdivision',
  Class: 'class',
  Order: 'order',
  Family: 'family',
  Genus: 'genus',
  Species: 'species',
  Assembly: 'assembly',
  Sequence: 'sequence',
} as const;
export type TaxonomicRank = (typeof TaxonomicRank)[keyof typeof TaxonomicRank];

export const FileNodeType = { Folder: 'folder', SampleGroup: 'sampleGroup', Container: 'container' } as const;
export type FileNodeType = (typeof FileNodeType)[keyof typeof FileNodeType];

export const UserRole = { Admin: 'admin', Lead: 'lead', Researcher: 'researcher', Viewer: 'viewer' } as const;
export type UserRole = (typeof UserRole)[keyof typeof UserRole];

export const Permission = {
  AddUser: 'organizations.add_user',
  RemoveUser: 'organizations.remove_user',
  ViewUser: 'organizations.view_user',
  ModifyUser: 'organizations.modify_user',
  DeleteSampleGroup: 'sample_groups.delete',
  CreateSampleGroup: 'sample_groups.create',
  ModifySampleGroup: 'sample_groups.modify',
  ShareSampleGroup: 'sample_groups.share',
} as const;
export type Permission = (typeof Permission)[keyof typeof Permission];

export const NativeCommand = { CTD: 'handle_ctd_data', Sequence: 'handle_sequence_data' } as const;
export type NativeCommand = (typeof NativeCommand)[keyof typeof NativeCommand];
