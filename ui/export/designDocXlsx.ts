// The Excel design document: the design-document model laid out as a
// workbook for A4 landscape printing, one sheet per table. The spreadsheet
// writer is loaded the first time a workbook is made, not at start-up.

import type { Cell, Workbook, Worksheet } from "exceljs";
import { xmlSafeText } from "../document/picture/svg";
import {
  COVER_HEADINGS,
  coverRows,
  endpointLabel,
  NO_REVISIONS,
  REVISION_HEADINGS,
  type DesignDoc,
  type Relation,
  type RelationEndpoint,
} from "./designDoc";

export interface DesignDocXlsxOptions {
  /** The whole diagram as PNG bytes. */
  erPng?: Uint8Array;
}

type ExcelModule = typeof import("exceljs");

let writer: Promise<ExcelModule> | null = null;

/** The spreadsheet writer, loaded once; a failed load is tried again next time. */
function loadWriter(): Promise<ExcelModule> {
  writer ??= import("exceljs").then(
    (module) => ((module as { default?: ExcelModule }).default ?? module) as ExcelModule,
    (error: unknown) => {
      writer = null;
      throw error;
    },
  );
  return writer;
}

export const minColumnWidth = 6;
export const maxColumnWidth = 60;
/** The most characters a spreadsheet cell holds; longer texts are cut. */
const cellTextLimit = 32767;
const sheetNameLimit = 31;
const headerFill = "FF284B63";
const headerFont = "FFFFFFFF";
const borderColor = "FFCBD5E1";
const linkColor = "FF1557B0";
const erSheet = "ER 図";
const fixedSheets = ["表紙", "改訂履歴", "テーブル一覧", "リレーション一覧", "コード定義", "付録"];

/** Width of a text in character units: code points above U+00FF count twice. */
export function displayWidth(text: string): number {
  let width = 0;
  for (const ch of text) width += ch.codePointAt(0)! > 0xff ? 2 : 1;
  return width;
}

const cutLoneHigh = (text: string) => text.replace(/[\uD800-\uDBFF]$/, "");

/** Table id → sheet name: Excel's forbidden characters replaced, at most 31 units, unique without case. */
export function tableSheetNames(
  tableNames: readonly { id: string; name: string }[],
  withPicture: boolean,
): Map<string, string> {
  const taken = new Set([...fixedSheets, ...(withPicture ? [erSheet] : []), "history"].map((n) => n.toLowerCase()));
  const names = new Map<string, string>();
  for (const table of tableNames) {
    const base =
      xmlSafeText(table.name)
        .replace(/[*?:\\/[\]]/g, "_")
        .replace(/^[\s']+|[\s']+$/g, "") || "Table";
    let candidate = cutLoneHigh(base.slice(0, sheetNameLimit)).replace(/'+$/, "");
    for (let n = 2; taken.has(candidate.toLowerCase()); n++) {
      const suffix = `_${n}`;
      candidate = cutLoneHigh(base.slice(0, sheetNameLimit - suffix.length)) + suffix;
    }
    taken.add(candidate.toLowerCase());
    names.set(table.id, candidate);
  }
  return names;
}

type Value = string | number | { text: string; hyperlink: string } | null;

/** A cell value that jumps to cell A1 of a sheet of this workbook. */
export function sheetLink(text: string, sheet: string): { text: string; hyperlink: string } {
  return { text: cellText(text), hyperlink: `#'${sheet.replace(/'/g, "''")}'!A1` };
}

function cellText(text: string): string {
  return xmlSafeText(text).slice(0, cellTextLimit);
}

function localDate(text: string): Date {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})$/.exec(text);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5])) : new Date();
}

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** Rows written one after another; an empty row only advances. */
class SheetWriter {
  row = 0;
  constructor(readonly sheet: Worksheet) {}

  add(values: Value[]): void {
    this.row++;
    const row = this.sheet.getRow(this.row);
    values.forEach((value, i) => {
      if (value === null || value === "") return;
      row.getCell(i + 1).value = typeof value === "string" ? cellText(value) : value;
    });
  }

  header(texts: string[]): void {
    this.add(texts);
    const row = this.sheet.getRow(this.row);
    texts.forEach((_, i) => {
      const cell = row.getCell(i + 1);
      cell.font = { bold: true, color: { argb: headerFont } };
      cell.fill = { type: "pattern", pattern: "solid", fgColor: { argb: headerFill } };
    });
  }

  empty(): void {
    this.row++;
  }
}

function shownText(cell: Cell): string {
  const value = cell.value;
  if (value === null || value === undefined) return "";
  if (typeof value === "object" && "text" in value) return String(value.text);
  return String(value);
}

export async function buildDesignDocXlsx(model: DesignDoc, options: DesignDocXlsxOptions = {}): Promise<Uint8Array> {
  const ExcelJS = await loadWriter();
  const workbook: Workbook = new ExcelJS.Workbook();
  const when = localDate(model.cover.generatedAt);
  workbook.creator = cellText(model.cover.author);
  workbook.title = cellText(model.cover.title);
  workbook.created = when;
  workbook.modified = when;

  const picture = options.erPng !== undefined;
  const sheetOf = tableSheetNames(model.tables, picture);
  const tableRef = (id: string): Value => (sheetOf.has(id) ? sheetLink(id, sheetOf.get(id)!) : id);
  const endpointRef = (e: RelationEndpoint): Value =>
    sheetOf.has(e.table) ? sheetLink(endpointLabel(e), sheetOf.get(e.table)!) : endpointLabel(e);
  const mark = (flag: boolean) => (flag ? "✓" : "");

  const newSheet = (name: string) =>
    new SheetWriter(
      workbook.addWorksheet(name, {
        views: [{ state: "frozen", ySplit: 1 }],
        pageSetup: { paperSize: 9, orientation: "landscape", fitToPage: true, fitToWidth: 1, fitToHeight: 0 },
      }),
    );
  const relationBlock = (w: SheetWriter, relations: Relation[]) => {
    w.header(["名前", "参照元", "参照先", "カーディナリティ", "ON DELETE", "ON UPDATE"]);
    for (const r of relations)
      w.add([r.name, endpointRef(r.from), endpointRef(r.to), r.cardinality, r.onDelete, r.onUpdate]);
  };

  const cover = newSheet("表紙");
  cover.header(COVER_HEADINGS);
  const c = model.cover;
  for (const row of [["タイトル", c.title], ...coverRows(c), ["Project note", c.note]]) cover.add(row);

  const history = newSheet("改訂履歴");
  history.header(REVISION_HEADINGS);
  if (model.revisions.length === 0) history.add([NO_REVISIONS]);
  for (const r of model.revisions) history.add([r.version, r.date, r.author, r.summary]);

  const list = newSheet("テーブル一覧");
  list.header(["No", "グループ", "スキーマ", "テーブル名", "説明", "列数"]);
  for (const t of model.tables) {
    list.add([
      t.no,
      t.groups.join(", "),
      t.schema,
      sheetLink(t.name, sheetOf.get(t.id)!),
      t.description.split(/\r?\n/)[0] ?? "",
      t.columns.length,
    ]);
  }

  if (options.erPng) {
    const er = newSheet(erSheet);
    er.sheet.columns = Array.from({ length: 8 }, () => ({ width: 24 }));
    er.header([erSheet]);
    const image = workbook.addImage({ base64: `data:image/png;base64,${base64(options.erPng)}`, extension: "png" });
    er.sheet.addImage(image, "A3:H35");
  }

  for (const t of model.tables) {
    const w = newSheet(sheetOf.get(t.id)!);
    w.add(["テーブル名", t.name]);
    if (t.schema) w.add(["スキーマ", t.schema]);
    if (t.groups.length) w.add(["グループ", t.groups.join(", ")]);
    if (t.description) w.add(["説明", t.description]);
    w.empty();
    w.header(["No", "列名", "データ型", "長さ/精度", "PK", "FK", "NOT NULL", "UNIQUE", "既定値", "自動採番", "説明"]);
    w.sheet.views = [{ state: "frozen", ySplit: w.row }];
    w.sheet.pageSetup.printTitlesRow = `1:${w.row}`;
    for (const col of t.columns) {
      const fk: Value =
        col.references.length === 1 ? endpointRef(col.references[0]!) : col.references.map(endpointLabel).join("\n");
      w.add([
        col.no,
        col.name,
        col.type,
        col.size,
        mark(col.pk),
        fk,
        mark(col.notNull),
        mark(col.unique),
        col.default,
        mark(col.increment),
        col.description,
      ]);
    }
    w.empty();
    w.add(["インデックス"]);
    w.header(["名前", "列（式）", "PK", "UNIQUE", "種類", "備考"]);
    for (const i of t.indexes) w.add([i.name, i.parts.join(", "), mark(i.pk), mark(i.unique), i.type, i.note]);
    w.empty();
    w.add(["制約"]);
    w.header(["名前 / 列", "CHECK"]);
    for (const check of t.checks) w.add([check.name, check.expression]);
    w.empty();
    w.add(["参照先"]);
    relationBlock(w, t.outgoing);
    w.empty();
    w.add(["参照元"]);
    relationBlock(w, t.incoming);
  }

  relationBlock(newSheet("リレーション一覧"), model.relations);

  const codes = newSheet("コード定義");
  codes.header(["Enum", "値", "備考"]);
  for (const e of model.enums) for (const v of e.values) codes.add([e.id, v.name, v.note]);

  const appendix = newSheet("付録");
  if (model.lint) {
    appendix.header(["コード", "重要度", "テーブル", "メッセージ"]);
    for (const l of model.lint)
      appendix.add([l.code, l.severity, l.table !== undefined ? tableRef(l.table) : "", l.message]);
  }

  for (const sheet of workbook.worksheets) finish(sheet, sheet.name !== erSheet || !picture);

  const bytes = await workbook.xlsx.writeBuffer();
  return new Uint8Array(bytes as ArrayBuffer);
}

/** Borders, alignment and link look on every filled row; column widths from the widest text. */
function finish(sheet: Worksheet, fitColumns: boolean): void {
  const widths = new Map<number, number>();
  sheet.eachRow({ includeEmpty: false }, (row) => {
    for (let i = 1; i <= row.cellCount; i++) {
      const cell = row.getCell(i);
      cell.border = {
        top: { style: "thin", color: { argb: borderColor } },
        left: { style: "thin", color: { argb: borderColor } },
        bottom: { style: "thin", color: { argb: borderColor } },
        right: { style: "thin", color: { argb: borderColor } },
      };
      const lines = shownText(cell).split(/\r\n|\r|\n/);
      const width = Math.max(...lines.map(displayWidth));
      cell.alignment = { vertical: "top", wrapText: lines.length > 1 || width > maxColumnWidth };
      if (cell.value !== null && typeof cell.value === "object" && "hyperlink" in cell.value) {
        cell.font = { color: { argb: linkColor }, underline: true };
      }
      widths.set(i, Math.max(widths.get(i) ?? 0, width));
    }
  });
  if (!fitColumns) return;
  for (const [i, width] of widths)
    sheet.getColumn(i).width = Math.min(maxColumnWidth, Math.max(minColumnWidth, width + 2));
}
