// The data views that the data-import tiles open over a run's processed rows.
export { CtdProfileView } from './ctd/CtdProfileView';
export { AmmoniaDetails } from './ammonia/AmmoniaDetails';
export { TaxonomyAnalysisDialog } from './taxonomy/TaxonomyAnalysisDialog';
