// What the globe draws without a setting, and how it reads the stored setting texts.
import { TaxonomicRank } from '../db/schema/enums';

export const GLOBE_DEFAULTS = {
  color: 'rgba(0, 255, 255, 0.8)',
  radius: 0.1,
  altitude: 0,
  polesAltitude: 0.1,
} as const;

/** The rank a new settings row gets when none is chosen: the deepest, so nothing is cut off. */
export const DEFAULT_MAX_RANK = TaxonomicRank.Sequence;

/** The point radius from the diameter text's leading number; a text without one gives the default. */
export function pointRadiusOf(diameter: string | null | undefined): number {
  const value = Number.parseFloat(diameter ?? '');
  return Number.isFinite(value) ? value : GLOBE_DEFAULTS.radius;
}
