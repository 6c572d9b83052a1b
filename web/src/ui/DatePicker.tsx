// A button that shows the chosen day and opens a month calendar (react-day-picker) whose caption
// chooses the month and the year from lists, so that a day years back is a few clicks away.
import { format } from 'date-fns';
import { CalendarDays } from 'lucide-react';
import { useState, type CSSProperties } from 'react';
import { DayPicker } from 'react-day-picker';
import 'react-day-picker/style.css';
import { Button } from './Button';
import { cn } from './cn';
import { Popover, PopoverContent, PopoverTrigger } from './Popover';

const calendarTheme = {
  '--rdp-accent-color': 'hsl(var(--primary))',
  '--rdp-accent-background-color': 'hsl(var(--accent))',
} as CSSProperties;

/** The first month the lists offer. */
const FIRST_MONTH = new Date(1980, 0, 1);

export interface DatePickerProps {
  value: Date | undefined;
  onChange(day: Date | undefined): void;
  placeholder: string;
  id?: string;
  disabled?: boolean;
  'aria-label'?: string;
}

export function DatePicker({ value, onChange, placeholder, id, disabled, ...rest }: DatePickerProps) {
  const [open, setOpen] = useState(false);
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button
          id={id}
          variant="outline"
          disabled={disabled}
          aria-label={rest['aria-label']}
          className={cn('w-full justify-start font-normal', !value && 'text-muted-foreground')}
        >
          <CalendarDays />
          {value ? format(value, 'PPP') : placeholder}
        </Button>
      </PopoverTrigger>
      <PopoverContent className="w-auto p-2">
        <DayPicker
          // (the calendar's own root sets its colours, so they are given to it there)
          style={calendarTheme}
          captionLayout="dropdown"
          startMonth={FIRST_MONTH}
          endMonth={new Date(new Date().getFullYear() + 1, 11, 1)}
          mode="single"
          selected={value}
          defaultMonth={value}
          onSelect={(day) => {
            onChange(day);
            setOpen(false);
          }}
        />
      </PopoverContent>
    </Popover>
  );
}
