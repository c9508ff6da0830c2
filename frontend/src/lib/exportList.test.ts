import { describe, expect, it, vi } from 'vitest';
import type { ExportFileAnswer } from './bridge';
import { BYTE_ORDER_MARK } from './csv';
import { EXPORT_FAILED, exportFileName, exportList, exportNotice } from './exportList';

describe('exportList', () => {
  it('hands the CSV text of the table to the bridge under the file name', async () => {
    const saveExportFile = vi.fn(async (): Promise<ExportFileAnswer> => ({ status: 'downloaded', path: '' }));
    await exportList({ saveExportFile }, 'parties-2026-12-16.csv', { headers: ['نام'], rows: [['علی']] });
    expect(saveExportFile).toHaveBeenCalledWith('parties-2026-12-16.csv', `${BYTE_ORDER_MARK}نام\r\nعلی\r\n`);
  });

  it('puts the Persian lead-in before the host reason of a failure', async () => {
    const saveExportFile = vi.fn(async (): Promise<ExportFileAnswer> => {
      throw new Error('open /root/x.csv.tmp: permission denied');
    });
    await expect(exportList({ saveExportFile }, 'x.csv', { headers: [], rows: [] })).rejects.toThrow(
      `${EXPORT_FAILED}open /root/x.csv.tmp: permission denied`,
    );
  });

  it.each<[ExportFileAnswer, string | null]>([
    [{ status: 'cancelled', path: '' }, null],
    [{ status: 'downloaded', path: '' }, 'فایل خروجی دانلود شد.'],
    [{ status: 'saved', path: '/home/a/parties.csv' }, 'فایل خروجی ذخیره شد: \u2066/home/a/parties.csv\u2069'],
  ])('tells %j as %s', (answer, want) => {
    expect(exportNotice(answer)).toBe(want);
  });

  it('names the file by list and local day', () => {
    expect(exportFileName('items', new Date(2026, 0, 5, 23, 59))).toBe('items-2026-01-05.csv');
  });
});
