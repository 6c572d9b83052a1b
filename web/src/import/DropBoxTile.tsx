// One data-import tile: its face follows the newest run of its kind on the sample; a click starts
// an import, and the magnifying glass opens the finished run's data.
import { AlertCircle, CheckCircle2, CloudUpload, Lock, Plus, Search } from 'lucide-react';
import { useMemo, useRef, useState } from 'react';
import { organizationById } from '../auth/queries';
import type { OrganizationRow } from '../auth/useAuth';
import { createQueryLayer } from '../db/query';
import { DataType, ProcessingState, type DataType as DataTypeValue } from '../db/schema/enums';
import { invokeHost } from '../platform/host';
import { useAuthStore } from '../state/authStore';
import { useSyncDatabase } from '../sync/DatabaseContext';
import type { SampleGroupRow } from '../tree/types';
import { cn } from '../ui/cn';
import { Tooltip, TooltipContent, TooltipTrigger } from '../ui/Tooltip';
import { AmmoniaInputDialog } from './AmmoniaInputDialog';
import { CircularProgress } from './CircularProgress';
import { DataViewDialog } from './DataViewDialog';
import { fileDialogOptions, type DropBoxConfig } from './dropBoxConfigs';
import { importFailureText } from './importErrors';
import { processedRowsOfRun } from './queries';
import { savedShare, savedText, useSaveProgress } from './saveProgressStore';
import { useDataProcessing } from './useDataProcessing';
import { useTileRun, type RunRow } from './useTileRun';

export type { RunRow };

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

/**
 * A line below the state area: a failed import's text while the last complete run stays viewable,
 * whether a complete run still waits for upload, and a sequencing run that classified no read.
 */
interface TileNoteProps {
  face: TileFace;
  run: RunRow | undefined;
  awaitsUpload?: boolean;
  classified?: boolean;
  /** An invisible copy that keeps the magnifying glass's layer in line with the tile. */
  mirror?: boolean;
}

function TileNote({ face, run, awaitsUpload, classified, mirror = false }: TileNoteProps) {
  const testId = mirror ? undefined : 'tile-note';
  if (face === 'error' && run?.status_message) {
    return (
      <span data-testid={testId} className="col-span-3 line-clamp-2 px-2 text-center text-xs text-red-600 dark:text-red-400">
        {importFailureText(run.status_message, [])}
      </span>
    );
  }
  if (face !== 'done') return null;
  const notes: string[] = [];
  if (classified === false) notes.push('No reads were classified');
  return (
    <span
      data-testid={testId}
      data-upload={awaitsUpload === undefined ? undefined : awaitsUpload ? 'waiting' : 'uploaded'}
      className="col-span-3 flex flex-col items-center gap-0.5 text-center text-xs"
    >
      {notes.map((note) => (
        <span key={note} className="font-medium text-amber-700 dark:text-amber-400">
          {note}
        </span>
      ))}
      {awaitsUpload !== undefined && (
        <span className="flex items-center gap-1 text-muted-foreground">
          <CloudUpload aria-hidden className="h-3.5 w-3.5" />
          {awaitsUpload ? 'Waiting for upload' : 'Uploaded'}
        </span>
      )}
    </span>
  );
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
  const { run, lastComplete, awaitsUpload, classified } = useTileRun(q, sampleGroup.id, configItem.id);
  const face = tileFaceOf(tileStateOf(run), isLocked);
  const saving = run?.processing_state === ProcessingState.Saving;
  const stored = useSaveProgress(saving ? run.id : undefined);
  // a failed import leaves the last complete run's data open to view
  const viewable = face === 'done' || (face === 'error' && lastComplete !== undefined) ? lastComplete : undefined;
  const magnifier = useRef<HTMLButtonElement>(null);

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
    if (!viewable?.id) return;
    try {
      const rows = await processedRowsOfRun(q, configItem.id, viewable.id);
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
  const noteProps = { face, run, awaitsUpload, classified };
  const note = <TileNote {...noteProps} />;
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
                    progress={stored ? savedShare(stored) : (run?.progress_percentage ?? 0)}
                    status={run?.status_message ?? ''}
                    showPercentage
                    type="processing"
                    active={saving}
                    detail={stored && savedText(stored, configItem.id)}
                  />
                )}
                {face === 'done' && (
                  <>
                    <CheckCircle2 aria-label="Data present" className="h-9 w-9 text-emerald-500" />
                    <span className="h-9 w-9" />
                  </>
                )}
                {face === 'error' && (
                  <>
                    <AlertCircle aria-label="Import failed" className="h-9 w-9 text-destructive" />
                    {viewable && <span className="h-9 w-9" />}
                  </>
                )}
                {face === 'none' && <Plus aria-label="Add data" className="h-9 w-9 text-muted-foreground" />}
              </span>
              {note}
            </button>
          </div>
        </TooltipTrigger>
        <TooltipContent className="max-w-xs">{tooltipOf(face, run, configItem)}</TooltipContent>
      </Tooltip>
      {viewable && (
        <div className={cn(layout, 'pointer-events-none [grid-area:1/1]')}>
          <div aria-hidden className="invisible col-span-3 grid gap-y-3">
            {heading}
          </div>
          <span className="col-span-3 flex min-h-16 items-center justify-center gap-3">
            <span className="h-9 w-9" />
            <Tooltip>
              <TooltipTrigger asChild>
                <button
                  ref={magnifier}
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
          <div aria-hidden className="invisible col-span-3 grid">
            <TileNote {...noteProps} mirror />
          </div>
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
          returnFocus={() => magnifier.current?.focus()}
        />
      )}
    </div>
  );
}
