// Style presets shared by the kit and the screens: text fields and layout widths.

/** A text field: panel-2 background, line border turning night-500 on focus, selectable text. */
export const inputClass =
  'selectable rounded-lg border border-line bg-panel-2 px-3 py-2 text-sm text-ink placeholder:text-night-600 outline-none focus:border-night-500';

/** `inputClass` at full width. */
export const inputFullClass = `${inputClass} w-full`;

/** One column, two equal ones from a 1200 px wide window. */
export const cardGridClass = 'grid grid-cols-1 items-start gap-x-5 gap-y-6 min-[1200px]:grid-cols-2';

/** The width of a settings row (42 rem). */
export const rowWidthClass = 'max-w-2xl';

/** A readable width for explanatory text (65 characters). */
export const proseWidthClass = 'max-w-prose';
