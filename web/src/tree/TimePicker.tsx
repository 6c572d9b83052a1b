// A time-of-day field: typed freely, committed as "HH:MM:SS" on blur or Enter, or picked from
// three scrolling columns.
import { Clock } from 'lucide-react';
import { useEffect, useState } from 'react';
import { cn } from '../ui/cn';
import { Input } from '../ui/Input';
import { Popover, PopoverAnchor, PopoverContent, PopoverTrigger } from '../ui/Popover';
import { normaliseTime, timeParts } from './timeText';

export interface TimePickerProps {
  value: string;
  onChange(committed: string): void;
  disabled?: boolean;
  id?: string;
  'aria-label'?: string;
}

const range = (n: number) => Array.from({ length: n }, (_, i) => String(i).padStart(2, '0'));
const COLUMNS = [
  { title: 'Hours', values: range(24) },
  { title: 'Minutes', values: range(60) },
  { title: 'Seconds', values: range(60) },
] as const;

export function TimePicker({ value, onChange, disabled = false, id, ...rest }: TimePickerProps) {
  const [text, setText] = useState(value);
  const [open, setOpen] = useState(false);
  useEffect(() => setText(value), [value]);

  const commit = (typed: string) => {
    const committed = normaliseTime(typed);
    setText(committed);
    onChange(committed);
  };
  const parts = timeParts(text);
  const pick = (column: number, part: string) => {
    const next = [...parts];
    next[column] = part;
    commit(next.join(':'));
  };

  return (
    <Popover open={open && !disabled} onOpenChange={(next) => setOpen(next && !disabled)}>
      <PopoverAnchor asChild>
        <div className="relative w-full">
          <Input
            id={id}
            aria-label={rest['aria-label']}
            value={text}
            placeholder="HH:MM:SS"
            disabled={disabled}
            className="pr-9 font-mono tabular-nums"
            onChange={(event) => setText(event.target.value)}
            onBlur={() => commit(text)}
            onKeyDown={(event) => {
              if (event.key !== 'Enter') return;
              event.preventDefault();
              commit(text);
              setOpen(false);
            }}
          />
          <PopoverTrigger asChild>
            <button
              type="button"
              aria-label="Open time picker"
              disabled={disabled}
              className="absolute right-1 top-1/2 flex h-7 w-7 -translate-y-1/2 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-accent-foreground disabled:pointer-events-none disabled:opacity-50"
            >
              <Clock className="h-4 w-4" />
            </button>
          </PopoverTrigger>
        </div>
      </PopoverAnchor>
      <PopoverContent className="w-auto p-2" align="end" onOpenAutoFocus={(event) => event.preventDefault()}>
        <div className="flex gap-1">
          {COLUMNS.map((column, index) => (
            <div key={column.title} className="flex w-14 flex-col" role="listbox" aria-label={column.title}>
              <p className="pb-1 text-center text-xs font-medium text-muted-foreground">{column.title}</p>
              <div className="h-48 overflow-y-auto rounded border">
                {column.values.map((part) => (
                  <button
                    key={part}
                    type="button"
                    role="option"
                    aria-selected={parts[index] === part}
                    onClick={() => pick(index, part)}
                    className={cn(
                      'block w-full py-1 text-center font-mono text-sm tabular-nums hover:bg-accent',
                      parts[index] === part && 'bg-primary text-primary-foreground hover:bg-primary',
                    )}
                  >
                    {part}
                  </button>
                ))}
              </div>
            </div>
          ))}
        </div>
      </PopoverContent>
    </Popover>
  );
}
