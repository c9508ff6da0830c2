// Exporting a list: one flow for every list screen. The screen gives the
// table it shows; this writes the CSV text and hands it to the bridge, which
// saves it through the window's dialog or as a browser download.
import type { Bridge, ExportFileAnswer } from './bridge';
import { localDayKey } from './dates';
import { toCsv, type CsvTable } from './csv';

export const EXPORT_SCOPE = 'export';
export const EXPORT_LABEL = 'در حال آماده سازی فایل خروجی...';
export const EXPORT_FAILED = 'فایل خروجی ذخیره نشد: ';
export const EXPORT_DOWNLOADED = 'فایل خروجی دانلود شد.';
export const EXPORT_SAVED = 'فایل خروجی ذخیره شد: ';

/** "parties-2025-06-01.csv": the list's name and the local day. */
export function exportFileName(base: string, now: Date): string {
  return `${base}-${localDayKey(now)}.csv`;
}

/** The notice after an export; none when the user cancelled the dialog. */
export function exportNotice(answer: ExportFileAnswer): string | null {
  if (answer.status === 'cancelled') return null;
  if (answer.status === 'downloaded') return EXPORT_DOWNLOADED;
  // The path sits in a left-to-right isolate, so its slashes stay in place in the Persian line.
  return `${EXPORT_SAVED}\u2066${answer.path}\u2069`;
}

/** Writes the table and saves it; a failure carries the Persian lead-in and the host's reason. */
export async function exportList(bridge: Pick<Bridge, 'saveExportFile'>, fileName: string, table: CsvTable): Promise<ExportFileAnswer> {
  try {
    return await bridge.saveExportFile(fileName, toCsv(table));
  } catch (error) {
    throw new Error(EXPORT_FAILED + (error instanceof Error ? error.message : String(error)));
  }
}
