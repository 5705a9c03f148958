// Runs before every test file: components rendered by a test leave the page after it.
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => cleanup());
