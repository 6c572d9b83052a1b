// A new sampling event: date, optional UTC time and location give the sample ID and both rows.
import { format } from 'date-fns';
import { ChevronsUpDown, MapPin } from 'lucide-react';
import { useRef, useState } from 'react';
import { useAuthStore } from '../state/authStore';
import { useAuth } from '../auth/useAuth';
import { newId } from '../db/query';
import { useSaveUnderWay } from '../state/saveActivityStore';
import { useUiStore } from '../state/uiStore';
import { Button } from '../ui/Button';
import { Command, CommandEmpty, CommandInput, CommandItem, CommandList } from '../ui/Command';
import { DatePicker } from '../ui/DatePicker';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../ui/Dialog';
import { CreateButtons } from './CreateButtons';
import { Label } from '../ui/Label';
import { Popover, PopoverContent, PopoverTrigger } from '../ui/Popover';
import { nextSampleId, SAMPLE_NUMBERS_EXHAUSTED } from './sampleId';
import { TimePicker } from './TimePicker';
import { localNow, utcNow } from './timestamps';
import type { LocationRow } from './types';
import { CreationCancelled, useFileTree } from './useFileTree';

const entryText = (l: LocationRow) => `${l.label} (${l.char_id})`;

export function matchesLocation(location: LocationRow, search: string): boolean {
  const needle = search.toLowerCase();
  return location.label.toLowerCase().includes(needle) || location.char_id.toLowerCase().includes(needle);
}

export function CreateSampleGroupDialog({ onClose }: { onClose(): void }) {
  const { organization } = useAuth();
  const { enabledLocations, sampleGroups, createSampleGroup } = useFileTree();
  const setErrorMessage = useUiStore((s) => s.setErrorMessage);
  const [date, setDate] = useState<Date | undefined>();
  const [time, setTime] = useState('');
  const [charId, setCharId] = useState('');
  const [search, setSearch] = useState('');
  const [listOpen, setListOpen] = useState(false);
  const [creating, setCreating] = useState(false);
  const cancelled = useRef(false);
  const saveUnderWay = useSaveUnderWay();

  const create = async () => {
    // the fields first: what the researcher can mend is said before what the first sync brings
    if (!date || !charId) {
      setErrorMessage('Collection date and location are required.');
      return;
    }
    if (!organization?.id || !organization.org_short_id) {
      setErrorMessage('No organization info found.');
      return;
    }
    setCreating(true);
    cancelled.current = false;
    try {
      const collectionDate = format(date, 'yyyy-MM-dd');
      const orgId = organization.id;
      const used = [...sampleGroups.values()].filter((g) => g.org_id === orgId).map((g) => g.human_readable_sample_id);
      const location = enabledLocations.find((l) => l.char_id === charId);
      if (!location) throw new Error(`Location with char_id ${charId} not found.`);
      const sampleId = nextSampleId(collectionDate, charId, organization.org_short_id, used);
      if (!sampleId) throw new Error(SAMPLE_NUMBERS_EXHAUSTED);
      const id = newId();
      const now = new Date();
      await createSampleGroup(
        {
          id,
          human_readable_sample_id: sampleId,
          loc_id: location.id,
          collection_date: collectionDate,
          collection_datetime_utc: time ? `${collectionDate}T${time}Z` : null,
          user_id: useAuthStore.getState().userId,
          org_id: orgId,
          latitude_recorded: null,
          longitude_recorded: null,
          notes: null,
          created_at: utcNow(now),
          updated_at: localNow(now),
          excluded: 0,
          penguin_count: null,
          penguin_present: 0,
          proximity_category: null,
        },
        {
          id,
          org_id: orgId,
          parent_id: null,
          name: sampleId,
          type: 'sampleGroup',
          sample_group_id: id,
          droppable: false,
          version: 1,
          created_at: utcNow(now),
          updated_at: utcNow(now),
        },
        () => cancelled.current,
      );
      setErrorMessage('');
      onClose();
    } catch (failure) {
      if (failure instanceof CreationCancelled) return;
      const message = failure instanceof Error ? failure.message : String(failure);
      console.error(message);
      setErrorMessage(message);
    } finally {
      setCreating(false);
    }
  };

  const shown = enabledLocations.filter((l) => matchesLocation(l, search));
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-md">
        <DialogHeader>
          <DialogTitle>Create New Sampling Event</DialogTitle>
          <DialogDescription>The sample ID is made from the date, the location and the next free number.</DialogDescription>
        </DialogHeader>
        <div className="grid gap-4">
          <div className="grid gap-1.5">
            <Label htmlFor="collection-date">Collection Date</Label>
            <DatePicker id="collection-date" aria-label="Collection Date" value={date} onChange={setDate} placeholder="Select date..." />
          </div>
          <div className="grid gap-1.5">
            <Label htmlFor="collection-time">Collection Time (UTC)</Label>
            <TimePicker id="collection-time" aria-label="Collection Time (UTC)" value={time} onChange={setTime} />
          </div>
          <div className="grid gap-1.5">
            <Label htmlFor="collection-location">Location</Label>
            <Popover open={listOpen} onOpenChange={setListOpen}>
              <PopoverTrigger asChild>
                <Button id="collection-location" variant="outline" role="combobox" aria-expanded={listOpen} className="w-full justify-between font-normal">
                  <span className="flex items-center gap-2">
                    <MapPin className="text-muted-foreground" />
                    {charId ? `${charId} selected` : 'Select a location...'}
                  </span>
                  <ChevronsUpDown className="opacity-50" />
                </Button>
              </PopoverTrigger>
              <PopoverContent className="w-[var(--radix-popover-trigger-width)] p-0">
                <Command shouldFilter={false}>
                  <CommandInput placeholder="Search location..." value={search} onValueChange={setSearch} />
                  <CommandList>
                    <CommandEmpty>No results found.</CommandEmpty>
                    {shown.map((l) => (
                      <CommandItem
                        key={l.id}
                        value={l.id}
                        onSelect={() => {
                          setCharId(l.char_id);
                          setSearch(entryText(l));
                          setListOpen(false);
                        }}
                      >
                        {entryText(l)}
                      </CommandItem>
                    ))}
                  </CommandList>
                </Command>
              </PopoverContent>
            </Popover>
          </div>
        </div>
        <CreateButtons
          creating={creating}
          waitingFor={saveUnderWay ? 'An import is being saved: the new event is written as soon as it is stored. Cancel to leave it unwritten.' : null}
          onCancel={() => {
            cancelled.current = true;
            onClose();
          }}
          onCreate={() => void create()}
        />
      </DialogContent>
    </Dialog>
  );
}
