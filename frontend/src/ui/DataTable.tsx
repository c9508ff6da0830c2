// The one table of the interface. Short lists render every row; long ones
// (the SQL store sends every record) render only the rows in view.
import { useVirtualizer } from '@tanstack/react-virtual';
import { useRef, type ReactNode } from 'react';

export interface Column<R> {
  key: string;
  header: string;
  cell: (row: R, index: number) => ReactNode;
  /** Numeric columns align to the end and use tabular figures. */
  numeric?: boolean;
  width?: string;
}

export interface DataTableProps<R> {
  label: string;
  columns: readonly Column<R>[];
  rows: readonly R[];
  rowKey: (row: R, index: number) => string;
  empty: string;
  /** Lists longer than this are virtualised; 80 unless given. */
  virtualizeAbove?: number;
  /** Height of the scrolling area of a virtualised list, in pixels. */
  height?: number;
  onRowClick?: (row: R) => void;
  selectedKey?: string;
}

const ROW_HEIGHT = 40;

export function DataTable<R>(props: DataTableProps<R>) {
  if (props.rows.length === 0) {
    return <p className="table-empty">{props.empty}</p>;
  }
  if (props.rows.length > (props.virtualizeAbove ?? 80)) return <VirtualTable {...props} />;
  return (
    <div className="data-table-wrap">
      <table className="data-table" aria-label={props.label}>
        <Head columns={props.columns} />
        <tbody>
          {props.rows.map((row, index) => (
            <Row key={props.rowKey(row, index)} {...props} row={row} index={index} />
          ))}
        </tbody>
      </table>
    </div>
  );
}

function Head<R>({ columns }: { columns: readonly Column<R>[] }) {
  return (
    <thead>
      <tr>
        {columns.map((column) => (
          <th key={column.key} scope="col" className={column.numeric ? 'num' : undefined} style={column.width ? { width: column.width } : undefined}>
            {column.header}
          </th>
        ))}
      </tr>
    </thead>
  );
}

function Row<R>({ columns, row, index, onRowClick, rowKey, selectedKey }: DataTableProps<R> & { row: R; index: number }) {
  const selected = selectedKey !== undefined && rowKey(row, index) === selectedKey;
  return (
    <tr
      className={selected ? 'selected' : undefined}
      aria-selected={selectedKey !== undefined ? selected : undefined}
      onClick={onRowClick ? () => onRowClick(row) : undefined}
    >
      {columns.map((column) => (
        <td key={column.key} className={column.numeric ? 'num' : undefined}>
          {/* A number keeps its sign on its left inside the right-to-left table. */}
          {column.numeric ? <bdi dir="ltr">{column.cell(row, index)}</bdi> : column.cell(row, index)}
        </td>
      ))}
    </tr>
  );
}

function VirtualTable<R>(props: DataTableProps<R>) {
  const scroller = useRef<HTMLDivElement>(null);
  // The virtualiser's functions are not memoisable; this component is their only user.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtual = useVirtualizer({
    count: props.rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 12,
  });
  const items = virtual.getVirtualItems();
  const before = items[0]?.start ?? 0;
  const after = virtual.getTotalSize() - (items[items.length - 1]?.end ?? 0);
  return (
    <div className="data-table-wrap virtual" ref={scroller} style={{ height: props.height ?? 520 }}>
      <table className="data-table" aria-label={props.label} aria-rowcount={props.rows.length + 1}>
        <Head columns={props.columns} />
        <tbody>
          {before > 0 && <tr aria-hidden="true" style={{ height: before }} />}
          {items.map((item) => {
            const row = props.rows[item.index] as R;
            return <Row key={props.rowKey(row, item.index)} {...props} row={row} index={item.index} />;
          })}
          {after > 0 && <tr aria-hidden="true" style={{ height: after }} />}
        </tbody>
      </table>
    </div>
  );
}
