import { describe, expect, it } from 'vitest';
import { spreadsheetPrograms } from './platform';

describe('spreadsheet programs named to the teacher', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0', 'Excel，WPS'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'LibreOffice Calc'],
  ])('%s', (agent, programs) => {
    expect(spreadsheetPrograms(agent)).toBe(programs);
  });
});
