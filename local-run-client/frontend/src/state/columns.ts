import type { AppConfig, ModeConfig } from '../types';
import { fullMarkProblem, isSymbolMode } from './settings';

// The spreadsheet fields as a run uses them: columns trimmed and in capital letters, only column letters,
// the start row within the sheet. The program checks the same again when a run starts.

// The largest sheet of Excel, WPS and Calc.
const LAST_COLUMN = 'XFD';
const LAST_ROW = 1048576;

export type ColumnField = 'nameCol' | 'startRow' | 'targetCol' | 'fullMark';
export type FieldProblems = Partial<Record<ColumnField, string>>;

// Full-width letters come from a Chinese input method.
const toAscii = (text: string) => text.replace(/[\uFF21-\uFF3A\uFF41-\uFF5A]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0xfee0));

// The column the user means (" b" and "ｂ" are "B"), or null when it is not column letters.
export function runColumn(typed: string): string | null {
  const letters = toAscii(typed.trim()).toUpperCase();
  return /^[A-Z]{1,3}$/.test(letters) ? letters : null;
}

export const targetFieldName = (symbolMode: boolean) => (symbolMode ? '符号列' : '成绩列');

function columnProblem(typed: string, field: string, example: string): string | undefined {
  if (typed.trim() === '') return `${field}未填写，请填列字母，例如 ${example}`;
  const letters = runColumn(typed);
  if (letters === null) return `${field}只能是列字母，例如 ${example}`;
  if (letters.length === LAST_COLUMN.length && letters > LAST_COLUMN) {
    return `${field} ${letters} 超出表格的最后一列 ${LAST_COLUMN}`;
  }
  return undefined;
}

function startRowProblem(row: number | null): string | undefined {
  if (row === null) return '姓名开始行未填写';
  if (!Number.isInteger(row)) return '姓名开始行要填整数';
  if (row < 1) return '姓名开始行至少是 1';
  if (row > LAST_ROW) return `姓名开始行超出表格的最后一行 ${LAST_ROW}`;
  return undefined;
}

// What is wrong with each field of a mode, in words that name the field; the full mark counts in score mode.
export function fieldProblems(mode: ModeConfig, symbolMode: boolean, fullMark?: number | null): FieldProblems {
  const targetField = targetFieldName(symbolMode);
  const nameCol = columnProblem(mode.nameCol, '姓名列', 'A');
  let targetCol = columnProblem(mode.targetCol, targetField, 'B');
  const name = runColumn(mode.nameCol);
  if (!nameCol && !targetCol && name === runColumn(mode.targetCol)) {
    // The values would overwrite the names.
    targetCol = `${targetField}不能和姓名列相同（都是 ${name}）`;
  }
  const all: FieldProblems = {
    nameCol,
    startRow: startRowProblem(mode.startRow),
    targetCol,
    fullMark: symbolMode ? undefined : fullMarkProblem(fullMark),
  };
  return Object.fromEntries(Object.entries(all).filter(([, problem]) => problem)) as FieldProblems;
}

// The active mode's columns as the run will use them, or its problems.
export function checkRunColumns(settings: AppConfig): { settings: AppConfig } | { problems: string[] } {
  const key = isSymbolMode(settings) ? 'symbolMode' : 'scoreMode';
  const mode = settings[key];
  const problems = Object.values(fieldProblems(mode, isSymbolMode(settings), settings.fullMark));
  if (problems.length) return { problems };
  return { settings: { ...settings, [key]: { ...mode, nameCol: runColumn(mode.nameCol)!, targetCol: runColumn(mode.targetCol)! } } };
}
