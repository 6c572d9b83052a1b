// A range slider on the native range input, tinted with the theme's primary colour.
import { forwardRef, type InputHTMLAttributes } from 'react';
import { cn } from './cn';

export interface SliderProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'onChange'> {
  value: number;
  min: number;
  max: number;
  step: number;
  onValueChange(value: number): void;
}

export const Slider = forwardRef<HTMLInputElement, SliderProps>(({ value, onValueChange, className, ...props }, ref) => (
  <input
    ref={ref}
    type="range"
    value={value}
    onChange={(event) => onValueChange(Number(event.target.value))}
    className={cn('h-2 w-full cursor-pointer appearance-auto accent-[hsl(var(--primary))]', className)}
    {...props}
  />
));
Slider.displayName = 'Slider';
