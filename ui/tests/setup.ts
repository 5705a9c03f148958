// Runs before every test file: components rendered by a test leave the page after it.
import { cleanup, configure } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

afterEach(() => cleanup());

// Waits for what the page draws get room for a busy machine (the suites run
// beside the whole-app tests); a passing wait ends as soon as it holds.
const waitTimeout = 30_000;
configure({ asyncUtilTimeout: waitTimeout });
const waitFor = vi.waitFor;
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: waitTimeout, ...options })) as typeof vi.waitFor;
