// A stable colour per taxon: taxa under one ancestor at the shade rank share a hue, and the
// further a taxon lies from that ancestor the darker it is.
import { findAncestorAtRank, taxonDistance, type TaxonomyMap } from './taxonomy';

/** The golden angle, so successive hues stay far apart. */
export const HUE_STEP = 137.508;

export function hueOf(index: number): number {
  return (index * HUE_STEP) % 360;
}

export function lightnessOf(distance: number): number {
  return Math.max(25, 60 - 5 * distance);
}

export function taxaColours(rows: readonly { tax_id: number | null; tax_name: string }[], taxonomy: TaxonomyMap, shadeRank: string): Map<string, string> {
  const colours = new Map<string, string>();
  const hues = new Map<number, number>();
  for (const row of rows) {
    if (colours.has(row.tax_name)) continue;
    const taxon = row.tax_id || 1;
    const shade = findAncestorAtRank(taxonomy, taxon, shadeRank) ?? taxon;
    let hue = hues.get(shade);
    if (hue === undefined) {
      hue = hueOf(hues.size);
      hues.set(shade, hue);
    }
    colours.set(row.tax_name, `hsl(${hue}, 70%, ${lightnessOf(taxonDistance(taxonomy, taxon, shade))}%)`);
  }
  return colours;
}
