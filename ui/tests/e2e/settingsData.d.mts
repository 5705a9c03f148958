import type { Limits, SettingDescriptor } from '../../src/data/records';

export const fixedLimits: Limits;
export const settingsSchema: SettingDescriptor[];
export function withSchema(settings: SettingDescriptor[]): Limits;
