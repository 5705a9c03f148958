/**
 * Writes text to the system clipboard. When the web view's clipboard refuses,
 * copies from a hidden text area with the document's copy command instead.
 * Reports nothing either way.
 */
export async function copyText(text: string): Promise<void> {
  try {
    if (!navigator.clipboard) throw new Error('no clipboard');
    await navigator.clipboard.writeText(text);
  } catch {
    copyThroughTextArea(text);
  }
}

function copyThroughTextArea(text: string): void {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.top = '0';
  area.style.left = '0';
  area.style.opacity = '0';
  const focused = document.activeElement;
  document.body.appendChild(area);
  try {
    area.focus();
    area.select();
    document.execCommand('copy');
  } catch {
    // nothing more to try
  } finally {
    area.remove();
    if (focused instanceof HTMLElement) focused.focus();
  }
}
