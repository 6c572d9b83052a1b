// The selected sampling event's data-import tiles, one per kind of instrument data.
import { useAuthStore } from '../state/authStore';
import { hasPermission } from '../state/permissions';
import { useAuth } from '../auth/useAuth';
import { FileNodeType, Permission } from '../db/schema/enums';
import { useUiStore } from '../state/uiStore';
import { useFileTree } from '../tree/useFileTree';
import { TooltipProvider } from '../ui/Tooltip';
import { dropBoxConfigs } from './dropBoxConfigs';
import { DropBoxTile } from './DropBoxTile';

export interface DropBoxGridProps {
  onError(message: string): void;
}

export function DropBoxGrid({ onError }: DropBoxGridProps) {
  const selected = useUiStore((s) => s.selectedLeftItem);
  const { sampleGroups, loading } = useFileTree();
  const { organization } = useAuth();
  const canModify = hasPermission(
    useAuthStore((s) => s.userPermissions),
    Permission.ModifySampleGroup,
  );

  if (loading) return <p className="text-sm text-muted-foreground">Loading...</p>;
  const sampleGroup = selected?.type === FileNodeType.SampleGroup ? sampleGroups.get(selected.id) : undefined;
  if (!sampleGroup) return <p className="text-sm text-muted-foreground">Please select a sample group to view DropBoxes.</p>;
  return (
    <TooltipProvider delayDuration={200}>
      <section aria-label="Data import" className="grid grid-cols-1 gap-4 sm:grid-cols-2 md:grid-cols-3">
        {dropBoxConfigs
          .filter((config) => config.isEnabled)
          .map((config) => (
            // A tile of another sample is a new tile: nothing of the last sample's run or view
            // may show under it while its own run is being read.
            <DropBoxTile
              key={`${sampleGroup.id}:${config.id}`}
              configItem={config}
              sampleGroup={sampleGroup}
              organization={organization}
              isLocked={!canModify}
              onError={onError}
            />
          ))}
      </section>
    </TooltipProvider>
  );
}
