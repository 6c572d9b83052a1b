// A button that shows the chosen day and opens a month calendar (react-day-picker).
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
  '--rdp-day-height': '2.25rem',
  '--rdp-day-width': '2.25rem',
  '--rdp-day_button-height': '2.1rem',
  '--rdp-day_button-width': '2.1rem',
} as CSSProperties;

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
      <PopoverContent className="w-auto p-2" style={calendarTheme}>
        <DayPicker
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
