// Keeps files dropped outside the chat composer from being opened by the web view.

/** Whether a drag or clipboard type list carries files. */
export function carriesFiles(types: ArrayLike<string> | null | undefined): boolean {
  return !!types && Array.prototype.indexOf.call(types, 'Files') !== -1;
}

/**
 * Refuses, at the window, drags and drops of files that no element handled
 * first: the pointer shows that nothing can be dropped there and the file is
 * not opened. Returns the uninstall function.
 */
export function installDropGuard(): () => void {
  const guard = (e: DragEvent) => {
    if (e.defaultPrevented || !carriesFiles(e.dataTransfer?.types)) return;
    e.preventDefault();
    if (e.type === 'dragover' && e.dataTransfer) e.dataTransfer.dropEffect = 'none';
  };
  window.addEventListener('dragover', guard);
  window.addEventListener('drop', guard);
  return () => {
    window.removeEventListener('dragover', guard);
    window.removeEventListener('drop', guard);
  };
}
