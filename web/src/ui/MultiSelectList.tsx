// A button that opens a searchable list in which each entry is checked or unchecked on its own.
import { Check, ChevronsUpDown } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { Button } from './Button';
import { cn } from './cn';
import { Command, CommandEmpty, CommandInput, CommandItem, CommandList } from './Command';
import { Popover, PopoverContent, PopoverTrigger } from './Popover';

export interface MultiSelectListProps<T extends { id: string; label: string }> {
  'aria-label': string;
  items: readonly T[];
  selected: ReadonlySet<string>;
  onToggle(id: string): void;
  /** What the closed button shows. */
  trigger: ReactNode;
  searchPlaceholder: string;
  matches(item: T, search: string): boolean;
}

export function MultiSelectList<T extends { id: string; label: string }>({
  items,
  selected,
  onToggle,
  trigger,
  searchPlaceholder,
  matches,
  ...rest
}: MultiSelectListProps<T>) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button variant="outline" role="combobox" aria-label={rest['aria-label']} className="w-full justify-between font-normal">
          <span className="truncate">{trigger}</span>
          <ChevronsUpDown className="opacity-50" />
        </Button>
      </PopoverTrigger>
      <PopoverContent className="w-[var(--radix-popover-trigger-width)] p-0">
        <Command shouldFilter={false}>
          <CommandInput placeholder={searchPlaceholder} value={search} onValueChange={setSearch} />
          <CommandList>
            <CommandEmpty>No results found.</CommandEmpty>
            {items
              .filter((item) => matches(item, search))
              .map((item) => (
                <CommandItem key={item.id} value={item.id} onSelect={() => onToggle(item.id)}>
                  <span
                    className={cn(
                      'flex h-4 w-4 items-center justify-center rounded-sm border border-primary',
                      selected.has(item.id) && 'bg-primary text-primary-foreground',
                    )}
                  >
                    {selected.has(item.id) && <Check className="h-3 w-3" />}
                  </span>
                  {item.label}
                </CommandItem>
              ))}
          </CommandList>
        </Command>
      </PopoverContent>
    </Popover>
  );
}
