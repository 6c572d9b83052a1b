// The selected sampling event's recorded facts, corrected field by field.
import * as Collapsible from '@radix-ui/react-collapsible';
import { ChevronDown } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useAuthStore } from '../state/authStore';
import { hasPermission } from '../state/permissions';
import { Permission, ProximityCategory } from '../db/schema/enums';
import { useSaveUnderWay } from '../state/saveActivityStore';
import { useUiStore } from '../state/uiStore';
import { PenguinIcon } from '../tree/PenguinIcon';
import { TimePicker } from '../tree/TimePicker';
import { WAIT_SHOWN_AFTER_MS } from '../tree/CreateButtons';
import type { SampleGroupRow } from '../tree/types';
import { useFileTree } from '../tree/useFileTree';
import { Card } from '../ui/Card';
import { cn } from '../ui/cn';
import { Input } from '../ui/Input';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../ui/Select';
import { Textarea } from '../ui/Textarea';
import { useLasting } from '../ui/useLasting';
import { censusNote } from './censusNote';
import { CoordinateFields } from './CoordinateFields';
import { collectionDateTimeOf, collectionTimeOf, penguinCountOf } from './fieldRules';
import { FieldRow, ReadOnlyValue, SwitchRow } from './FieldRow';

export const NO_PROXIMITY_VALUE = 'NO_PROXIMITY_VALUE';

interface EditState {
  collectionTimeUTC: string;
  notes: string;
  proximityCategory: string | null;
  excluded: number;
  penguinCount: number | null;
  penguinPresent: number;
}

const editStateOf = (row: SampleGroupRow): EditState => ({
  collectionTimeUTC: collectionTimeOf(row.collection_datetime_utc),
  notes: row.notes ?? '',
  proximityCategory: row.proximity_category ?? null,
  excluded: row.excluded,
  penguinCount: row.penguin_count ?? null,
  penguinPresent: row.penguin_present ?? 0,
});

type Changes = Parameters<ReturnType<typeof useFileTree>['updateSampleGroup']>[1];

export function SampleMetadataCard() {
  const selectedId = useUiStore((s) => s.selectedLeftItem?.id);
  const { sampleGroups, locations, penguinData, updateSampleGroup } = useFileTree();
  const canModify = hasPermission(
    useAuthStore((s) => s.userPermissions),
    Permission.ModifySampleGroup,
  );
  const row = selectedId ? sampleGroups.get(selectedId) : undefined;
  const [edit, setEdit] = useState<EditState | null>(null);
  const [open, setOpen] = useState(true);
  // the writes sent and not yet stored: a save under way holds them back, and the card says so
  const [writing, setWriting] = useState(0);
  const saveUnderWay = useSaveUnderWay();
  // a field's write is answered between the steps of a save: said only when it takes long all the same
  const writeWaits = useLasting(writing > 0 && saveUnderWay, WAIT_SHOWN_AFTER_MS);
  // A new version of the row replaces the fields whose stored values changed; an edit of another
  // field stays, so a write landing from one field does not wipe what is being typed in the next.
  const fresh = row ? editStateOf(row) : null;
  const freshKey = JSON.stringify([row?.id, fresh]);
  const previous = useRef<{ id?: string; state: EditState | null }>({ state: null });
  useEffect(() => {
    const before = previous.current;
    previous.current = { id: row?.id, state: fresh };
    if (!fresh || !before.state || before.id !== row?.id) return setEdit(fresh);
    const changed = (Object.keys(fresh) as (keyof EditState)[]).filter((k) => fresh[k] !== before.state![k]);
    setEdit((e) => ({ ...(e ?? fresh), ...Object.fromEntries(changed.map((k) => [k, fresh[k]])) }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [freshKey]);

  if (!row) return null;
  const state = edit ?? editStateOf(row);
  const disabled = !canModify;

  /** Sets the edit state, writes the one column and shows the stored value again when it fails. */
  const write = async (next: Partial<EditState>, changes: Changes, errorLine: string) => {
    if (disabled || !row.id) return;
    setEdit((e) => ({ ...(e ?? editStateOf(row)), ...next }));
    setWriting((n) => n + 1);
    try {
      await updateSampleGroup(row.id, changes);
    } catch (failure) {
      console.error(errorLine, failure);
      const restored = editStateOf(row);
      const keys = Object.keys(next) as (keyof EditState)[];
      setEdit((e) => ({ ...(e ?? restored), ...Object.fromEntries(keys.map((k) => [k, restored[k]])) }));
    } finally {
      setWriting((n) => n - 1);
    }
  };

  const location = locations.find((l) => l.id === row.loc_id);
  const note = censusNote(location, penguinData);

  return (
    <Card className="overflow-hidden">
      <Collapsible.Root open={open} onOpenChange={setOpen}>
        <Collapsible.Trigger asChild>
          <button type="button" className="flex w-full items-start justify-between gap-4 border-b bg-muted/40 px-6 py-4 text-left hover:bg-muted/60">
            <div className="min-w-0">
              <h2 className="truncate text-xl font-semibold tracking-tight">{row.human_readable_sample_id || 'Unnamed Sample'}</h2>
              <p className="mt-1 truncate font-mono text-xs text-muted-foreground">Sample Group UUID: {row.id || 'Unknown id'}</p>
            </div>
            <ChevronDown className={cn('mt-1 h-5 w-5 shrink-0 text-muted-foreground transition-transform', !open && '-rotate-90')} />
          </button>
        </Collapsible.Trigger>
        <Collapsible.Content>
          {writeWaits && (
            <p role="status" className="border-b bg-muted/30 px-6 py-2 text-sm text-muted-foreground">
              An import is being saved: your change is stored as soon as it is.
            </p>
          )}
          <div className="max-h-[24rem] overflow-y-auto px-6 py-3" aria-label="Sample metadata">
            <FieldRow label="Sample ID:">
              <ReadOnlyValue>{row.human_readable_sample_id || 'N/A'}</ReadOnlyValue>
            </FieldRow>
            <FieldRow label="Date:">
              <ReadOnlyValue>{row.collection_date || 'N/A'}</ReadOnlyValue>
            </FieldRow>
            <FieldRow label="Time (UTC):" htmlFor="sample-time">
              <TimePicker
                id="sample-time"
                aria-label="Time (UTC):"
                value={state.collectionTimeUTC}
                disabled={disabled}
                onChange={(time) => {
                  let stored: string | undefined;
                  try {
                    stored = collectionDateTimeOf(row.collection_date, time);
                  } catch {
                    stored = undefined;
                  }
                  void write({ collectionTimeUTC: time }, { collection_datetime_utc: stored }, 'Error updating collection time:');
                }}
              />
            </FieldRow>
            <FieldRow label="Location:">
              <ReadOnlyValue>{location?.label ?? 'Unknown Location'}</ReadOnlyValue>
            </FieldRow>
            <FieldRow label="Notes:" htmlFor="sample-notes">
              <Textarea
                id="sample-notes"
                rows={3}
                disabled={disabled}
                placeholder="Add notes about this sample..."
                value={state.notes}
                onChange={(event) => {
                  const notes = event.target.value;
                  setEdit((e) => ({ ...(e ?? editStateOf(row)), notes }));
                }}
                onBlur={() => void write({ notes: state.notes }, { notes: state.notes }, 'Error updating notes:')}
              />
            </FieldRow>
            <FieldRow label="Proximity:" htmlFor="sample-proximity">
              <Select
                disabled={disabled}
                value={state.proximityCategory ?? NO_PROXIMITY_VALUE}
                onValueChange={(choice) => {
                  const category = choice === NO_PROXIMITY_VALUE ? null : choice;
                  void write({ proximityCategory: category }, { proximity_category: category }, 'Error updating proximity category:');
                }}
              >
                <SelectTrigger id="sample-proximity" aria-label="Proximity:">
                  <SelectValue />
                </SelectTrigger>
                <SelectContent>
                  <SelectItem value={NO_PROXIMITY_VALUE}>None</SelectItem>
                  {Object.values(ProximityCategory).map((category) => (
                    <SelectItem key={category} value={category}>
                      {category}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </FieldRow>
            <CoordinateFields sampleGroup={row} disabled={disabled} />
            <FieldRow label="Penguin Count:" htmlFor="sample-penguin-count">
              <Input
                id="sample-penguin-count"
                type="number"
                disabled={disabled}
                value={state.penguinCount ?? ''}
                onChange={(event) => {
                  const penguinCount = penguinCountOf(event.target.value);
                  setEdit((e) => ({ ...(e ?? editStateOf(row)), penguinCount }));
                }}
                onBlur={() => void write({ penguinCount: state.penguinCount }, { penguin_count: state.penguinCount }, 'Error updating penguin count:')}
              />
            </FieldRow>
            {note && (
              <div
                role="note"
                className="my-1.5 flex items-center gap-3 rounded-md bg-amber-100/70 px-3 py-2 text-sm text-amber-950 dark:bg-amber-400/10 dark:text-amber-100"
              >
                <PenguinIcon alt="Penguin Icon" className="h-6 w-6" />
                <span>{note}</span>
              </div>
            )}
            <SwitchRow
              label="Penguins Present:"
              id="sample-penguins-present"
              disabled={disabled}
              checked={state.penguinPresent !== 0}
              onCheckedChange={(on) => void write({ penguinPresent: on ? 1 : 0 }, { penguin_present: on ? 1 : 0 }, 'Error updating penguin present:')}
            />
            <SwitchRow
              label="Excluded:"
              id="sample-excluded"
              disabled={disabled}
              checked={Boolean(state.excluded)}
              onCheckedChange={(on) => void write({ excluded: on ? 1 : 0 }, { excluded: on ? 1 : 0 }, 'Error updating excluded:')}
            />
          </div>
        </Collapsible.Content>
      </Collapsible.Root>
    </Card>
  );
}
