import { afterEach, describe, expect, it } from 'vitest';
import { carriesFiles, installDropGuard } from '../../src/chat/dropGuard';

function drag(type: 'dragover' | 'drop', types: string[], handledFirst = false) {
  const event = new Event(type, { bubbles: true, cancelable: true }) as DragEvent;
  const dataTransfer = { types, dropEffect: 'copy' };
  Object.defineProperty(event, 'dataTransfer', { value: dataTransfer });
  const target = document.createElement('div');
  document.body.appendChild(target);
  if (handledFirst) target.addEventListener(type, (e) => e.preventDefault());
  target.dispatchEvent(event);
  target.remove();
  return { refused: event.defaultPrevented, dropEffect: dataTransfer.dropEffect };
}

let uninstall: () => void = () => {};
afterEach(() => uninstall());

describe('drop guard', () => {
  it('refuses files that no element took, and shows that nothing drops there', () => {
    uninstall = installDropGuard();
    expect(drag('dragover', ['Files'])).toEqual({ refused: true, dropEffect: 'none' });
    expect(drag('drop', ['text/uri-list', 'Files']).refused).toBe(true);
  });

  it('leaves drags without files and drops an element handled alone', () => {
    uninstall = installDropGuard();
    expect(drag('dragover', ['text/plain'])).toEqual({ refused: false, dropEffect: 'copy' });
    expect(drag('dragover', ['Files'], true)).toEqual({ refused: true, dropEffect: 'copy' });
  });

  it.each([
    [['Files'], true],
    [['text/plain'], false],
    [[], false],
    [null, false],
  ])('carriesFiles(%j) is %s', (types, want) => expect(carriesFiles(types)).toBe(want));
});
