// A collapsible sidebar: full width while open, a strip of icons while collapsed, a rail on its
// inner edge and Control/Command+B to toggle; below 768 px it becomes a sliding sheet, shown
// while the sidebar is open (its shortcut, Escape and a click beside it close it).
import * as DialogPrimitive from '@radix-ui/react-dialog';
import { createContext, forwardRef, useContext, useEffect, useState, type ButtonHTMLAttributes, type HTMLAttributes, type ReactNode } from 'react';
import { cn } from './cn';

export const MOBILE_QUERY = '(max-width: 767px)';

export function useIsMobile(): boolean {
  const query = () => typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(MOBILE_QUERY).matches;
  const [mobile, setMobile] = useState(query);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const list = window.matchMedia(MOBILE_QUERY);
    const changed = () => setMobile(list.matches);
    list.addEventListener('change', changed);
    changed();
    return () => list.removeEventListener('change', changed);
  }, []);
  return mobile;
}

const ExpandedContext = createContext(true);
/** Whether the sidebar around the caller shows its labels. */
export const useSidebarExpanded = () => useContext(ExpandedContext);

export interface SidebarProps {
  open: boolean;
  onToggle(): void;
  side?: 'left' | 'right';
  floating?: boolean;
  /** Hide the collapsed sidebar entirely rather than keeping its strip of icons. */
  hideWhenCollapsed?: boolean;
  'aria-label': string;
  className?: string;
  children: ReactNode;
}

export function Sidebar({ open, onToggle, side = 'left', floating = false, hideWhenCollapsed = false, className, children, ...rest }: SidebarProps) {
  const mobile = useIsMobile();

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() !== 'b' || !(event.ctrlKey || event.metaKey)) return;
      event.preventDefault();
      onToggle();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onToggle]);

  if (mobile) {
    return (
      <DialogPrimitive.Root open={open} onOpenChange={(next) => next !== open && onToggle()}>
        <DialogPrimitive.Portal>
          <DialogPrimitive.Overlay className="fixed inset-0 z-40 bg-black/50" />
          <DialogPrimitive.Content
            aria-label={rest['aria-label']}
            aria-describedby={undefined}
            className={cn(
              'fixed inset-y-0 z-50 flex w-[18rem] flex-col bg-sidebar text-sidebar-foreground shadow-xl',
              side === 'left' ? 'left-0' : 'right-0',
              className,
            )}
          >
            <DialogPrimitive.Title className="sr-only">{rest['aria-label']}</DialogPrimitive.Title>
            <ExpandedContext.Provider value>{children}</ExpandedContext.Provider>
          </DialogPrimitive.Content>
        </DialogPrimitive.Portal>
      </DialogPrimitive.Root>
    );
  }

  if (!open && hideWhenCollapsed) return null;
  const place = floating
    ? cn('absolute top-3 bottom-3 rounded-xl border shadow-xl', side === 'left' ? 'left-3' : 'right-3')
    : cn('relative h-full shrink-0', side === 'left' ? 'border-r' : 'border-l');
  return (
    <aside
      aria-label={rest['aria-label']}
      data-state={open ? 'expanded' : 'collapsed'}
      className={cn(
        'group z-10 flex flex-col bg-sidebar text-sidebar-foreground transition-[width] duration-200 ease-linear',
        open ? 'w-[24rem]' : 'w-12',
        place,
        className,
      )}
    >
      <ExpandedContext.Provider value={open}>{children}</ExpandedContext.Provider>
      <button
        type="button"
        aria-label="Toggle Sidebar"
        tabIndex={-1}
        title="Toggle Sidebar"
        onClick={onToggle}
        className={cn(
          'absolute inset-y-0 z-20 w-3 cursor-ew-resize after:absolute after:inset-y-0 after:left-1/2 after:w-[2px] hover:after:bg-sidebar-border',
          side === 'left' ? '-right-1.5' : '-left-1.5',
        )}
      />
    </aside>
  );
}

export const SidebarHeader = ({ className, ...props }: HTMLAttributes<HTMLDivElement>) => <div className={cn('flex flex-col gap-2 p-2', className)} {...props} />;

export const SidebarContent = ({ className, ...props }: HTMLAttributes<HTMLDivElement>) => (
  <div className={cn('flex min-h-0 flex-1 flex-col gap-1 overflow-y-auto overflow-x-hidden', className)} {...props} />
);

export function SidebarGroup({ label, className, children }: { label: string; className?: string; children: ReactNode }) {
  const expanded = useSidebarExpanded();
  return (
    <section aria-label={label} className={cn('flex flex-col gap-0.5 px-2 py-1.5', className)}>
      {expanded ? (
        <h3 className="px-2 pb-1 text-[0.7rem] font-semibold uppercase tracking-wider text-sidebar-foreground/60">{label}</h3>
      ) : (
        <div className="mx-2 mb-1 h-px bg-sidebar-border" />
      )}
      {children}
    </section>
  );
}

export interface SidebarMenuButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  icon: ReactNode;
  label: string;
  active?: boolean;
}

/** An entry with its icon; its label shows only while the sidebar is expanded. */
export const SidebarMenuButton = forwardRef<HTMLButtonElement, SidebarMenuButtonProps>(({ icon, label, active, className, ...props }, ref) => {
  const expanded = useSidebarExpanded();
  return (
    <button
      ref={ref}
      type="button"
      aria-label={label}
      title={expanded ? undefined : label}
      data-active={active || undefined}
      className={cn(
        'flex h-8 w-full items-center gap-2 overflow-hidden rounded-md px-2 text-left text-sm outline-none transition-colors hover:bg-sidebar-accent hover:text-sidebar-accent-foreground focus-visible:ring-2 focus-visible:ring-sidebar-ring disabled:pointer-events-none disabled:opacity-50 data-[active]:bg-sidebar-accent data-[active]:font-medium [&_svg]:size-4 [&_svg]:shrink-0',
        className,
      )}
      {...props}
    >
      {icon}
      {expanded && <span className="truncate">{label}</span>}
    </button>
  );
});
SidebarMenuButton.displayName = 'SidebarMenuButton';
