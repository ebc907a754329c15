// Speaking settings travel as text ("+25%", "-7Hz") because that is the form
// the engine takes; the sliders work on whole numbers.

import type { VoiceSettings } from '../../stores';

export type SettingUnit = '%' | 'Hz';

/** Zero and positive values carry "+", so neutral is "+0%" / "+0Hz". */
export function formSetting(value: number, unit: SettingUnit): string {
  const n = Math.trunc(value);
  return (n >= 0 ? `+${n}` : `${n}`) + unit;
}

/** The first optional minus plus digits in the text; no digits reads as 0. */
export function readSetting(text: string | null | undefined): number {
  const m = /-?\d+/.exec(text ?? '');
  if (!m) return 0;
  const n = parseInt(m[0], 10);
  return Object.is(n, -0) ? 0 : n;
}


export const DEFAULT_SETTINGS: VoiceSettings = { rate: '+0%', pitch: '+0Hz', volume: '+0%' };

export const RATE_PRESETS: { label: string; value: number }[] = [
  { label: 'Very Slow', value: -50 },
  { label: 'Slow', value: -25 },
  { label: 'Normal', value: 0 },
  { label: 'Fast', value: 25 },
  { label: 'Very Fast', value: 50 },
];

export interface SliderSpec {
  key: keyof VoiceSettings;
  label: string;
  min: number;
  max: number;
  unit: SettingUnit;
}

export const SLIDERS: SliderSpec[] = [
  { key: 'rate', label: 'Speed', min: -50, max: 100, unit: '%' },
  { key: 'pitch', label: 'Pitch', min: -50, max: 50, unit: 'Hz' },
  { key: 'volume', label: 'Volume', min: -50, max: 50, unit: '%' },
];

/** "Reset to Default" has nothing to do while every setting reads as 0. */
export function isNeutral(s: Partial<VoiceSettings> | null | undefined): boolean {
  return readSetting(s?.rate) === 0 && readSetting(s?.pitch) === 0 && readSetting(s?.volume) === 0;
}
