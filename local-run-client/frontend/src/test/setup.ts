import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

afterEach(() => {
  cleanup();
  delete window.quorvel;
  vi.useRealTimers();
  vi.restoreAllMocks();
});
