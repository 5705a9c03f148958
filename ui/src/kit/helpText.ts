import { helpTexts, type HelpKey } from '../data/texts';

/** The text of a help entry. */
export function helpText(key: HelpKey): string {
  return helpTexts[key].text;
}
