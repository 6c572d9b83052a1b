// A horizontal-axis label drawn as a leader: a line 50 px down from the tick, then the label
// along a line 55 degrees below the horizontal, as long as the label is wide.

export const LEADER_DROP = 50;
export const LEADER_ANGLE = 55;
export const LABEL_FONT = '16.5px Inter';

let canvas: HTMLCanvasElement | null = null;

/** The label's width in "Inter" at 16.5 px (a fallback font where Inter is not installed). */
export function labelWidth(text: string): number {
  canvas ??= document.createElement('canvas');
  const context = canvas.getContext('2d');
  if (!context) return text.length * 8.5;
  context.font = LABEL_FONT;
  return context.measureText(text).width;
}

export interface LeaderTickProps {
  x?: number;
  y?: number;
  payload?: { value: string | number };
}

export function LeaderTick({ x = 0, y = 0, payload }: LeaderTickProps) {
  const text = String(payload?.value ?? '');
  const width = labelWidth(text);
  const radians = (LEADER_ANGLE * Math.PI) / 180;
  const bend = y + LEADER_DROP;
  return (
    <g data-leader={text}>
      <line x1={x} y1={y} x2={x} y2={bend} stroke="#ffffff" />
      <line x1={x} y1={bend} x2={x + width * Math.cos(radians)} y2={bend + width * Math.sin(radians)} stroke="#ffffff" />
      <text transform={`translate(${x},${bend}) rotate(${LEADER_ANGLE})`} dy={-4} fill="#ffffff" fontSize={12} textAnchor="start" style={{ whiteSpace: 'pre' }}>
        {text}
      </text>
    </g>
  );
}
