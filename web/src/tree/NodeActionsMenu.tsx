// The actions menu of one tree node. A large tree shows thousands of these buttons and the user
// opens one at a time, so the menu itself is mounted only once its button is first used.
import { MoreHorizontal } from 'lucide-react';
import { forwardRef, useState, type ComponentPropsWithoutRef, type KeyboardEvent, type PointerEvent } from 'react';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuLabel, DropdownMenuSeparator, DropdownMenuTrigger } from '../ui/DropdownMenu';

interface NodeActionsMenuProps {
  name: string;
  canModify: boolean;
  canDelete: boolean;
  onMove(): void;
  onDelete(): void;
}

const OPENING_KEYS = new Set(['Enter', ' ', 'ArrowDown']);

const ActionsButton = forwardRef<HTMLButtonElement, ComponentPropsWithoutRef<'button'> & { name: string }>(({ name, ...props }, ref) => (
  <button
    ref={ref}
    type="button"
    aria-label={`Actions for ${name}`}
    className="flex h-6 w-6 shrink-0 items-center justify-center rounded opacity-60 hover:bg-background/20 hover:opacity-100 focus-visible:opacity-100"
    {...props}
  >
    <MoreHorizontal className="h-4 w-4" />
  </button>
));
ActionsButton.displayName = 'ActionsButton';

export function NodeActionsMenu({ name, canModify, canDelete, onMove, onDelete }: NodeActionsMenuProps) {
  const [mounted, setMounted] = useState(false);
  const [open, setOpen] = useState(false);

  if (!mounted) {
    // the same gestures that open the menu: a plain primary press, or Enter, Space, Arrow Down
    const openNow = () => {
      setMounted(true);
      setOpen(true);
    };
    return (
      <ActionsButton
        name={name}
        aria-haspopup="menu"
        aria-expanded={false}
        onPointerDown={(event: PointerEvent) => {
          if (event.button === 0 && !event.ctrlKey) {
            event.preventDefault();
            openNow();
          }
        }}
        onKeyDown={(event: KeyboardEvent) => {
          if (OPENING_KEYS.has(event.key)) {
            event.preventDefault();
            openNow();
          }
        }}
      />
    );
  }
  return (
    <DropdownMenu open={open} onOpenChange={setOpen}>
      <DropdownMenuTrigger asChild>
        <ActionsButton name={name} />
      </DropdownMenuTrigger>
      <DropdownMenuContent side="right" align="start">
        <DropdownMenuLabel>Actions</DropdownMenuLabel>
        <DropdownMenuSeparator />
        {canModify && <DropdownMenuItem onSelect={onMove}>Move</DropdownMenuItem>}
        {canDelete && (
          <DropdownMenuItem className="text-destructive focus:text-destructive" onSelect={onDelete}>
            Delete
          </DropdownMenuItem>
        )}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
