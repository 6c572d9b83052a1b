// Arc colours of the starburst: a palette for the first ring, and each deeper ring its parent's colour
// a little less saturated. Colours go through hue (whole degrees), saturation and lightness and back.

export const CENTRE_COLOUR = '#f5f5dc';
export const FALLBACK_COLOUR = '#ccc';
export const FIRST_RING_PALETTE = ['#ff6d55', '#ffec4d', '#ffae21', '#2fffdc', '#ff66ae', '#b4ceff', '#ffbf89'] as const;
export const SATURATION_STEP = 0.015;

export interface Hsl {
  h: number;
  s: number;
  l: number;
}

/** A six-digit colour text ("#rrggbb") as hue in whole degrees, saturation and lightness in 0..1. */
export function hexToHsl(hex: string): Hsl {
  const value = Number.parseInt(hex.slice(1), 16);
  const [r, g, b] = [(value >> 16) & 255, (value >> 8) & 255, value & 255].map((c) => c / 255) as [number, number, number];
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const delta = max - min;
  if (delta === 0) return { h: 0, s: 0, l };
  const s = delta / (1 - Math.abs(2 * l - 1));
  let h: number;
  if (max === r) h = ((g - b) / delta) % 6;
  else if (max === g) h = (b - r) / delta + 2;
  else h = (r - g) / delta + 4;
  h = Math.round(h * 60);
  if (h < 0) h += 360;
  return { h: h % 360, s, l };
}

export function hslToHex({ h, s, l }: Hsl): string {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = l - c / 2;
  const [r, g, b] = h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x] : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
  const channel = (v: number) =>
    Math.min(255, Math.max(0, Math.round((v + m) * 255)))
      .toString(16)
      .padStart(2, '0');
  return `#${channel(r)}${channel(g)}${channel(b)}`;
}

/** The colour of a node at `depth` (2 or deeper) whose parent has `parentColour`. */
export function deeperColour(parentColour: string, depth: number): string {
  const hsl = hexToHsl(parentColour);
  return hslToHex({ ...hsl, s: Math.max(0, hsl.s - (depth - 1) * SATURATION_STEP) });
}
