// The result grid: only the rows in view (and a few more) are drawn between
// two spacer rows, so a long result costs about a screenful to draw.
import { memo, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { Cell, QueryResult, ResultColumn } from "./commands";
import { cellText, isNumericType, resultRowHeight, visibleRows } from "./result";

/** The viewport assumed before the container has a height. */
const FALLBACK_HEIGHT = 300;

interface Props {
  result: QueryResult;
  /** The kept scroll offset; the grid scrolls there when it or the result changes. */
  scrollTop: number;
  onScroll: (top: number) => void;
  onCopy: (text: string) => void;
}

interface RowProps {
  index: number;
  row: Cell[];
  columns: ResultColumn[];
  numeric: boolean[];
  onCopy: (text: string) => void;
}

/** One body row; a row that stays in view is not drawn again while the grid scrolls. */
const GridRow = memo(function GridRow({ index, row, columns, numeric, onCopy }: RowProps) {
  const n = index + 1;
  return (
    // Tinted by row number, so the stripes stay put while the window moves.
    <tr className={index % 2 === 1 ? "data-alt" : undefined}>
      <td className="data-rownum">
        <button
          type="button"
          title="行をコピー"
          aria-label={`${n} 行目をコピー`}
          onClick={() => onCopy(row.map(cellText).join("\t"))}
        >
          {n}
        </button>
      </td>
      {columns.map((column, c) => {
        const cell = row[c] ?? null;
        const text = cellText(cell);
        const className = [numeric[c] && "data-number", cell === null && "data-null"].filter(Boolean).join(" ");
        return (
          <td key={c} className={className || undefined}>
            <button
              type="button"
              title={text}
              aria-label={`${n} 行目 ${column.name} をコピー`}
              onClick={() => onCopy(text)}
            >
              {text}
            </button>
          </td>
        );
      })}
    </tr>
  );
});

export const DataGrid = memo(function DataGrid({ result, scrollTop, onScroll, onCopy }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const kept = useRef(scrollTop);
  /** The offset the container last reported; reading the live one would force a layout. */
  const reported = useRef<number | null>(null);
  const [height, setHeight] = useState(0);

  useLayoutEffect(() => {
    kept.current = scrollTop;
    if (reported.current !== scrollTop) box.current!.scrollTop = scrollTop;
  }, [result, scrollTop]);

  // A grid shown again after being hidden has lost its offset: put it back.
  useLayoutEffect(() => {
    const el = box.current!;
    const measure = () => {
      setHeight(el.clientHeight);
      if (el.clientHeight > 0 && el.scrollTop !== kept.current) el.scrollTop = kept.current;
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const numeric = useMemo(() => result.columns.map((c) => isNumericType(c.type)), [result]);
  const { start, end, before, after } = visibleRows(
    result.rows.length,
    scrollTop,
    height || FALLBACK_HEIGHT,
    resultRowHeight,
  );
  const span = result.columns.length + 1;

  const rows = [];
  for (let r = start; r < end; r++) {
    rows.push(
      <GridRow key={r} index={r} row={result.rows[r]!} columns={result.columns} numeric={numeric} onCopy={onCopy} />,
    );
  }

  return (
    <div
      ref={box}
      className="data-grid"
      onScroll={(e) => {
        reported.current = e.currentTarget.scrollTop;
        onScroll(reported.current);
      }}
    >
      <table>
        <thead>
          <tr>
            <th className="data-rownum" aria-label="行番号" />
            {result.columns.map((column, c) => (
              <th key={c} className={numeric[c] ? "data-number" : undefined}>
                {column.name}
                <small>{column.type.toLowerCase()}</small>
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          <tr className="data-spacer" style={{ height: before }}>
            <td colSpan={span} />
          </tr>
          {rows}
          <tr className="data-spacer" style={{ height: after }}>
            <td colSpan={span} />
          </tr>
        </tbody>
      </table>
    </div>
  );
});
