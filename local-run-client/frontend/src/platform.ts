// The page always runs on the program's own machine (its window, or a browser
// on loopback), so the browser's system is the program's system.
export function spreadsheetPrograms(userAgent: string = navigator.userAgent): string {
  return /Windows/i.test(userAgent) ? 'Excel，WPS' : 'LibreOffice Calc';
}
