import { describe, expect, it, vi } from 'vitest';
import { openFolder, revealPath } from '../../src/data/files';

describe('opening folders', () => {
  it('opens a folder, revealing it when opening fails', async () => {
    const opener = { openPath: vi.fn(async () => {}), revealItemInDir: vi.fn(async () => {}) };
    await openFolder('/d', opener);
    expect(opener.revealItemInDir).not.toHaveBeenCalled();
    opener.openPath.mockRejectedValueOnce(new Error('no handler'));
    await openFolder('/d', opener);
    expect(opener.revealItemInDir).toHaveBeenCalledWith('/d');
  });

  it('raises the failure of the fallback and of a reveal', async () => {
    const opener = {
      openPath: vi.fn(async () => Promise.reject(new Error('no handler'))),
      revealItemInDir: vi.fn(async () => Promise.reject(new Error('no file manager'))),
    };
    await expect(openFolder('/d', opener)).rejects.toThrow('no file manager');
    await expect(revealPath('/d/f', opener)).rejects.toThrow('no file manager');
  });
});
