// A status line above a ring whose arc shows a percentage. While work goes on that the percentage
// does not follow (a long save stays at 0), a short arc circles the ring and a line below it can
// say how far the work has got.
import { cn } from '../ui/cn';

const RADIUS = 12;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

export interface CircularProgressProps {
  progress: number;
  status: string;
  showPercentage?: boolean;
  type?: string;
  /** Work goes on: a short arc circles the ring. */
  active?: boolean;
  /** A line below the ring, such as the rows stored so far. */
  detail?: string;
}

/** A rounded stroke along the ring; its dashes say how much of it shows. */
function Arc(props: { strokeDasharray: number | string; strokeDashoffset?: number; className: string; 'data-testid'?: string }) {
  return <circle cx="20" cy="20" r={RADIUS} fill="none" strokeWidth={4} strokeLinecap="round" {...props} />;
}

export function CircularProgress({ progress, status, showPercentage = false, type, active = false, detail }: CircularProgressProps) {
  const offset = CIRCUMFERENCE * (1 - progress / 100);
  return (
    <div
      className="flex flex-col items-center gap-1"
      role="progressbar"
      aria-valuenow={Math.round(progress)}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-label={status || 'Progress'}
      aria-busy={active || undefined}
    >
      <span className="max-w-full truncate text-xs text-muted-foreground">{status}</span>
      <div className="relative h-10 w-10">
        <svg viewBox="0 0 40 40" className="h-10 w-10 -rotate-90">
          <circle cx="20" cy="20" r={RADIUS} fill="none" strokeWidth={4} className="stroke-muted" />
          <Arc
            data-testid="progress-arc"
            strokeDasharray={CIRCUMFERENCE}
            strokeDashoffset={offset}
            className={cn('transition-[stroke-dashoffset] duration-300', type === 'processing' ? 'stroke-blue-500' : 'stroke-gray-400')}
          />
        </svg>
        {active && (
          <svg
            data-testid="progress-activity"
            aria-hidden
            viewBox="0 0 40 40"
            className="absolute inset-0 h-10 w-10 animate-spin [animation-duration:1.6s] motion-reduce:animate-none"
          >
            <Arc strokeDasharray={`${CIRCUMFERENCE * 0.18} ${CIRCUMFERENCE}`} className={cn(type === 'processing' ? 'stroke-blue-500/60' : 'stroke-gray-400/60')} />
          </svg>
        )}
        {showPercentage && <span className="absolute inset-0 flex items-center justify-center text-[10px] font-medium">{Math.round(progress)}%</span>}
      </div>
      {detail && <span className="max-w-full truncate text-[11px] tabular-nums text-muted-foreground">{detail}</span>}
    </div>
  );
}
