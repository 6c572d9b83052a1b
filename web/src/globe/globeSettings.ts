// How the points look, from the user's settings row or the defaults.
import { GLOBE_DEFAULTS, pointRadiusOf } from '../settings/globeDefaults';
import type { UserSettingsRow } from '../settings/queries';

export const GLOBE_TEXTURE = '/assets/globe-small-JFnVmulU.jpg';
export const GLOBE_BACKGROUND = '#000000';
export const CLICK_ALTITUDE = 0.5;
export const CLICK_TRANSITION_MS = 0;

export interface PointStyle {
  color: string;
  radius: number;
  altitude: number;
}

export function pointStyleOf(settings: UserSettingsRow | undefined): PointStyle {
  return {
    color: settings?.globe_datapoint_color || GLOBE_DEFAULTS.color,
    radius: settings ? pointRadiusOf(settings.globe_datapoint_diameter) : GLOBE_DEFAULTS.radius,
    altitude: settings && Number(settings.globe_datapoint_poles) ? GLOBE_DEFAULTS.polesAltitude : GLOBE_DEFAULTS.altitude,
  };
}
