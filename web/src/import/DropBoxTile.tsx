// One data-import tile: its face follows the newest run of its kind on the sample; a click starts
// an import, and the magnifying glass opens the finished run's data.
import { AlertCircle, CheckCircle2, Lock, Plus, Search } from 'lucide-react';
import { useMemo, useState } from 'react';
import { organizationById } from '../auth/queries';
import type { OrganizationRow } from '../auth/useAuth';
import { createQueryLayer } from '../db/query';
import { DataType, ProcessingState, type DataType as DataTypeValue } from '../db/schema/enums';
import { invokeHost } from '../platform/host';
import { useAuthStore } from '../state/authStore';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { useQuery } from '../sync/useQuery';
import type { SampleGroupRow } from '../tree/types';
import { cn } from '../ui/cn';
import { Tooltip, TooltipContent, TooltipTrigger } from '../ui/Tooltip';
import { AmmoniaInputDialog } from './AmmoniaInputDialog';
import { CircularProgress } from './CircularProgress';
import { DataViewDialog } from './DataViewDialog';
import { fileDialogOptions, type DropBoxConfig } from './dropBoxConfigs';
import { importFailureText } from './importErrors';
import { newestRunQuery, processedRowsOfRun } from './queries';
import { rowsStoredText, useSaveProgress } from './saveProgressStore';
import { useDataProcessing } from './useDataProcessing';

export interface RunRow {
  id: string;
  processing_state: string;
  status_message: string | null;
  progress_percentage: number | null;
}

export type TileState = 'none' | 'busy' | 'done' | 'error';

/** Only a complete run is done; one that has not ended yet, from "initiated" on, is busy. */
export function tileStateOf(run: RunRow | undefined): TileState {
  if (!run) return 'none';
  if (run.processing_state === ProcessingState.Complete) return 'done';
  if (run.processing_state === ProcessingState.Error) return 'error';
  return 'busy';
}

export type TileFace = 'locked' | 'busy' | 'done' | 'error' | 'none';

/** The face a tile shows: a locked tile shows its lock unless it has data to view. */
export function tileFaceOf(state: TileState, isLocked: boolean): TileFace {
  if (isLocked && state !== 'done') return 'locked';
  return state;
}

export const LOCKED_TOOLTIP = 'Unable to perform this action, please contact your organization lead';

function tooltipOf(face: TileFace, run: RunRow | undefined, config: DropBoxConfig): string {
  switch (face) {
    case 'locked':
      return LOCKED_TOOLTIP;
    case 'busy':
      return run?.status_message ?? '';
    case 'done':
      return 'Click the magnifying glass to view data';
    case 'error':
      // (a run stored before its failures were put in words holds the error's JSON text)
      return run?.status_message ? importFailureText(run.status_message, []) : 'The last import failed. Click to try again.';
    case 'none':
      return config.isModalInput ? 'Click to input data' : 'Click to select files';
  }
}

/** The host's open-file dialog: none when cancelled, else the chosen paths. */
async function chooseFiles(config: DropBoxConfig): Promise<string[] | null> {
  const picked = await invokeHost('plugin:dialog|open', { options: fileDialogOptions(config) });
  if (picked === null || picked === undefined) return null;
  return Array.isArray(picked) ? picked.map(String) : [String(picked)];
}

export interface DropBoxTileProps {
  configItem: DropBoxConfig;
  sampleGroup: SampleGroupRow;
  organization: OrganizationRow | null | undefined;
  isLocked: boolean;
  onError(message: string): void;
}

interface ViewData {
  dataType: DataTypeValue;
  rows: Record<string, unknown>[];
}

export function DropBoxTile({ configItem, sampleGroup, organization, isLocked, onError }: DropBoxTileProps) {
  const database = useSyncDatabase();
  const q = useMemo(() => createQueryLayer(database), [database]);
  const { processCtdData, processSequenceData, processNutrientAmmoniaData } = useDataProcessing();
  const newest = useQuery<RunRow>(newestRunQuery(q, sampleGroup.id, configItem.id));
  const run = newest.data[0];
  const face = tileFaceOf(tileStateOf(run), isLocked);
  const saving = run?.processing_state === ProcessingState.Saving;
  const stored = useSaveProgress(saving ? run.id : undefined);

  const [ammoniaOpen, setAmmoniaOpen] = useState(false);
  const [ammoniaProcessing, setAmmoniaProcessing] = useState(false);
  const [viewOpen, setViewOpen] = useState(false);
  const [viewTitle, setViewTitle] = useState('');
  const [viewData, setViewData] = useState<ViewData | null>(null);

  // The grid's row of the organisation may still be on its way (just after sign-in, or while the
  // grid opens anew): the database is asked before the click is refused for want of it.
  const organizationStored = async () => {
    const id = useAuthStore.getState().organizationId;
    return id !== null && (await organizationById(q, id).execute()).length > 0;
  };

  const onClick = async () => {
    if (isLocked) return onError('DropBox is locked.');
    // Every click on the ammonia tile is a new measurement: its form, never a file dialog.
    if (configItem.id === DataType.NutrientAmmonia) return setAmmoniaOpen(true);
    let paths: string[] | null;
    try {
      paths = await chooseFiles(configItem);
    } catch (failure) {
      console.error('Failed to open the file dialog:', failure);
      return onError(failure instanceof Error ? failure.message : String(failure));
    }
    if (paths === null) return;
    if (paths.length === 0) return onError('No files were selected.');
    if (!organization && !(await organizationStored())) return onError('No organization found for user.');
    const process = configItem.id === DataType.CTD ? processCtdData : configItem.id === DataType.Sequence ? processSequenceData : null;
    if (!process) return;
    try {
      await process(sampleGroup.id, paths);
    } catch (failure) {
      onError(failure instanceof Error ? failure.message : String(failure));
    }
  };

  const submitAmmonia = async (value: number) => {
    setAmmoniaProcessing(true);
    try {
      await processNutrientAmmoniaData(sampleGroup.id, value);
      setAmmoniaOpen(false);
    } catch (failure) {
      console.error('Failed to process ammonia data:', failure);
      onError('Failed to process ammonia data');
    } finally {
      setAmmoniaProcessing(false);
    }
  };

  const viewDataOfRun = async () => {
    if (!run?.id) return;
    try {
      const rows = await processedRowsOfRun(q, configItem.id, run.id);
      setViewData({ dataType: configItem.id, rows: rows as Record<string, unknown>[] });
      setViewTitle(configItem.label);
      setViewOpen(true);
    } catch (failure) {
      console.error('Failed to fetch data for display:', failure);
      onError('Failed to fetch data for display');
    }
  };

  const extensions = configItem.expectedFileTypes ? Object.values(configItem.expectedFileTypes).flat().join(', ') : null;
  const disabled = face === 'locked';
  // The tile's rows; the magnifying glass lies over the button in a copy of the same layout, so
  // that it sits beside the check mark without being a button inside the button.
  const layout = 'grid h-72 w-full grid-cols-3 content-center gap-y-3 rounded-xl border-2 border-transparent p-4';
  const heading = (
    <>
      <span className={cn('col-span-3 text-center text-xl font-semibold', face === 'locked' && 'text-muted-foreground')}>{configItem.label}</span>
      {extensions && <span className="col-span-3 text-center text-xs text-muted-foreground">{extensions}</span>}
    </>
  );
  return (
    <div className="grid" data-face={face} data-testid={`dropbox-${configItem.id}`}>
      <Tooltip>
        <TooltipTrigger asChild>
          <div className={cn('[grid-area:1/1]', disabled && 'cursor-not-allowed')}>
            <button
              type="button"
              aria-label={configItem.label}
              disabled={disabled}
              onClick={() => void onClick()}
              className={cn(
                layout,
                'border-dashed border-border bg-card text-card-foreground transition-colors',
                'hover:border-primary/60 hover:bg-accent/40 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring',
                face === 'done' && 'border-emerald-500/50',
                face === 'error' && 'border-destructive/60',
                disabled && 'pointer-events-none opacity-60',
              )}
            >
              {heading}
              <span className="col-span-3 flex min-h-16 items-center justify-center gap-3">
                {face === 'locked' && <Lock aria-label="Locked" className="h-8 w-8 text-muted-foreground" />}
                {face === 'busy' && (
                  <CircularProgress
                    progress={run?.progress_percentage ?? 0}
                    status={run?.status_message ?? ''}
                    showPercentage
                    type="processing"
                    active={saving}
                    detail={stored && rowsStoredText(stored)}
                  />
                )}
                {face === 'done' && (
                  <>
                    <CheckCircle2 aria-label="Data present" className="h-9 w-9 text-emerald-500" />
                    <span className="h-9 w-9" />
                  </>
                )}
                {face === 'error' && <AlertCircle aria-label="Import failed" className="h-9 w-9 text-destructive" />}
                {face === 'none' && <Plus aria-label="Add data" className="h-9 w-9 text-muted-foreground" />}
              </span>
            </button>
          </div>
        </TooltipTrigger>
        <TooltipContent className="max-w-xs">{tooltipOf(face, run, configItem)}</TooltipContent>
      </Tooltip>
      {face === 'done' && (
        <div className={cn(layout, 'pointer-events-none [grid-area:1/1]')}>
          <div aria-hidden className="invisible col-span-3 grid gap-y-3">
            {heading}
          </div>
          <span className="col-span-3 flex min-h-16 items-center justify-center gap-3">
            <span className="h-9 w-9" />
            <Tooltip>
              <TooltipTrigger asChild>
                <button
                  type="button"
                  aria-label="View Data"
                  onClick={(event) => {
                    event.stopPropagation();
                    void viewDataOfRun();
                  }}
                  className="pointer-events-auto flex h-9 w-9 items-center justify-center rounded-full text-primary transition-colors hover:bg-accent focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
                >
                  <Search className="h-6 w-6" />
                </button>
              </TooltipTrigger>
              <TooltipContent>View Data</TooltipContent>
            </Tooltip>
          </span>
        </div>
      )}
      {configItem.id === DataType.NutrientAmmonia && (
        <AmmoniaInputDialog
          open={ammoniaOpen}
          isProcessing={ammoniaProcessing}
          onClose={() => setAmmoniaOpen(false)}
          onSubmit={(value) => void submitAmmonia(value)}
        />
      )}
      {viewData && (
        <DataViewDialog
          dataType={viewData.dataType}
          rows={viewData.rows}
          title={viewTitle}
          sampleId={sampleGroup.id}
          open={viewOpen}
          onClose={() => setViewOpen(false)}
        />
      )}
    </div>
  );
}
