import { exportFileName, exportList, exportNotice, EXPORT_LABEL, EXPORT_SCOPE } from '../lib/exportList';
import type { CsvTable } from '../lib/csv';
import { useShell } from '../shell/hooks';

interface ExportButtonProps {
  /** Latin base of the file name, e.g. "parties". */
  name: string;
  /** The rows the screen shows now, with its column headers; built only on a click. */
  table: () => CsvTable;
}

/** The toolbar's "خروجی CSV" button: saves the list, as it is shown, as a CSV file. */
export function ExportButton({ name, table }: ExportButtonProps) {
  const shell = useShell();
  const run = () =>
    void shell.run(EXPORT_SCOPE, () => exportList(shell.bridge, exportFileName(name, new Date()), table()), {
      label: EXPORT_LABEL,
      reload: false,
      notice: exportNotice,
    });
  return (
    <button type="button" className="export-button" title="ذخیره فهرست برای برنامه های صفحه گسترده" onClick={run}>
      خروجی CSV
    </button>
  );
}
