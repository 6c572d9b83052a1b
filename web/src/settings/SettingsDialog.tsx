// Creates or edits the signed-in user's settings row.
import { Dna, Globe, Info, Loader2 } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { TaxonomicRank } from '../db/schema/enums';
import { Alert, AlertDescription, AlertTitle } from '../ui/Alert';
import { Button } from '../ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/Dialog';
import { Input } from '../ui/Input';
import { Label } from '../ui/Label';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../ui/Select';
import { Switch } from '../ui/Switch';
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from '../ui/Tooltip';
import { useUserSettings, type SettingsRecord } from './useUserSettings';

function Field({ id, label, tip, children }: { id: string; label: string; tip?: string; children: ReactNode }) {
  return (
    <div className="grid grid-cols-[8rem_1fr] items-center gap-3">
      <div className="flex items-center gap-1">
        <Label htmlFor={id}>{label}</Label>
        {tip && (
          <Tooltip>
            <TooltipTrigger asChild>
              <button type="button" aria-label={tip} className="text-muted-foreground hover:text-foreground">
                <Info className="h-3.5 w-3.5" />
              </button>
            </TooltipTrigger>
            <TooltipContent>{tip}</TooltipContent>
          </Tooltip>
        )}
      </div>
      {children}
    </div>
  );
}

function Section({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="grid gap-3 rounded-lg border p-4">
      <h3 className="flex items-center gap-2 text-sm font-semibold [&_svg]:size-4">
        {icon}
        {title}
      </h3>
      {children}
    </section>
  );
}

export function SettingsDialog({ isOpen, onClose }: { isOpen: boolean; onClose(): void }) {
  const { userSettings, loading, error, addUserSetting, updateUserSetting, userId } = useUserSettings();
  const [form, setForm] = useState<SettingsRecord>({});

  useEffect(() => {
    setForm(userSettings ? { ...userSettings } : { id: userId ?? undefined });
  }, [userSettings, userId]);

  const set = (changes: SettingsRecord) => setForm((f) => ({ ...f, ...changes }));
  const save = async () => {
    try {
      const record = { ...form, id: form.id || userId || undefined };
      if (userSettings) await updateUserSetting(record);
      else await addUserSetting(record);
      onClose();
    } catch (failure) {
      console.error('Failed to save setting:', failure);
    }
  };

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-lg">
        <DialogHeader>
          <DialogTitle>{userSettings ? 'Edit Settings' : 'Create Your Settings'}</DialogTitle>
          <DialogDescription>{loading || error ? 'Your personal settings' : userSettings ? 'User Settings' : 'Create New Setting'}</DialogDescription>
        </DialogHeader>
        {loading ? (
          <div className="flex items-center justify-center gap-2 py-8 text-sm text-muted-foreground">
            <Loader2 className="h-4 w-4 animate-spin" />
            Loading...
          </div>
        ) : error ? (
          <Alert variant="destructive">
            <AlertTitle>Error</AlertTitle>
            <AlertDescription>{error.message}</AlertDescription>
          </Alert>
        ) : (
          <TooltipProvider delayDuration={200}>
            <div className="grid gap-4">
              <Section icon={<Dna className="text-emerald-500" />} title="Taxonomic Starburst">
                <Field id="max-rank" label="Max Rank" tip="Max depth to query for taxonomic data">
                  <Select value={form.taxonomic_starburst_max_rank ?? undefined} onValueChange={(rank) => set({ taxonomic_starburst_max_rank: rank })}>
                    <SelectTrigger id="max-rank" aria-label="Max Rank">
                      <SelectValue placeholder="Select a rank" />
                    </SelectTrigger>
                    <SelectContent>
                      {Object.values(TaxonomicRank).map((rank) => (
                        <SelectItem key={rank} value={rank}>
                          {rank}
                        </SelectItem>
                      ))}
                    </SelectContent>
                  </Select>
                </Field>
              </Section>
              <Section icon={<Globe className="text-sky-500" />} title="Globe">
                <Field id="poles" label="Poles">
                  <Switch
                    id="poles"
                    aria-label="Poles"
                    checked={Boolean(form.globe_datapoint_poles)}
                    onCheckedChange={(on) => set({ globe_datapoint_poles: on ? 1 : 0 })}
                  />
                </Field>
                <Field id="point-color" label="Color (RGBA)" tip="Point color in RGBA format">
                  <Input
                    id="point-color"
                    placeholder="rgba(255, 0, 0, 0.5)"
                    value={form.globe_datapoint_color ?? ''}
                    onChange={(e) => set({ globe_datapoint_color: e.target.value })}
                  />
                </Field>
                <Field id="point-diameter" label="Diameter" tip="Globe point size">
                  <Input
                    id="point-diameter"
                    type="number"
                    step="any"
                    placeholder="5"
                    value={form.globe_datapoint_diameter ?? ''}
                    onChange={(e) => set({ globe_datapoint_diameter: e.target.value })}
                  />
                </Field>
              </Section>
            </div>
          </TooltipProvider>
        )}
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={loading} onClick={() => void save()}>
            Save
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
