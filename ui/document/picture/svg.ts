// The entity-relationship diagram as one self-contained SVG text, drawn
// without the canvas: the SVG and PNG exports, the design documents' pictures
// and the AI proposal preview all come from here.

import { primaryKeyColumns, type Column, type Schema, type Table } from "../../dbml/model";
import type { IdMap, Position } from "../../dbml/sidecar";
import { cardHeaderHeight, cardHeight, cardRowHeight, cardWidth, headerTitleColor, paintColor } from "./geometry";
import { refMarkerEnds, type MarkerName } from "./markers";

export type SvgTheme = "light" | "dark";

export interface SvgOptions {
  theme?: SvgTheme | string;
  /** Only these tables (and the references and groups among them); all when absent. */
  tables?: readonly string[] | null;
}

interface Palette {
  background: string;
  surface: string;
  text: string;
  line: string;
  header: string;
}

export const svgPalettes: Record<SvgTheme, Palette> = {
  light: { background: "#ffffff", surface: "#ffffff", text: "#111827", line: "#6b7280", header: "#dbeafe" },
  dark: { background: "#111827", surface: "#1f2937", text: "#f3f4f6", line: "#9ca3af", header: "#374151" },
};

export const svgCharWidth = 7.5;
const flagCharWidth = 8.5;
const titleLimit = 34;
const fontFamily = "system-ui, sans-serif";
const svgNamespace = "http://www.w3.org/2000/svg";

/**
 * Characters that XML 1.0 does not allow in a document (C0 controls other than
 * tab, line feed and carriage return, lone surrogates, U+FFFE and U+FFFF). A
 * picture or workbook holding one is not well-formed and will not open, so
 * they are dropped from every text taken from the schema.
 */
const xmlForbidden =
  /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export function xmlSafeText(text: string): string {
  return text.replace(xmlForbidden, "");
}

/** The text, or its first (limit − 1) code points and "…" when it has more than limit. */
export function truncateChars(text: string, limit: number): string {
  const points = [...text];
  return points.length > limit ? points.slice(0, Math.max(0, limit - 1)).join("") + "…" : text;
}

export function escapeXml(text: string): string {
  return xmlSafeText(text)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&apos;");
}

type Attr = [string, string | number];

/** Shortest decimal form that reads back to the same number ("12", not "12.0"). */
function num(value: number): string {
  return String(value + 0);
}

function open(name: string, attrs: Attr[]): string {
  return `<${name}${attrs.map(([k, v]) => ` ${k}="${typeof v === "number" ? num(v) : v}"`).join("")}`;
}

/** An element; without content it closes itself. Attribute values must be escaped already. */
function el(name: string, attrs: Attr[], content = ""): string {
  return content === "" ? `${open(name, attrs)}/>` : `${open(name, attrs)}>${content}</${name}>`;
}

interface Box {
  table: Table;
  x: number;
  y: number;
  width: number;
  height: number;
}

function color(value: string | undefined, fallback: string): string {
  return paintColor(value) ?? fallback;
}

function flagsOf(column: Column, pkColumns: Set<string>): string {
  const pk = column.pk || pkColumns.has(column.name);
  const flags: string[] = [];
  if (pk) flags.push("PK");
  if (column.notNull || pk) flags.push("NN");
  if (column.unique) flags.push("UQ");
  return flags.join(" ");
}

function columnIndex(table: Table, name: string | undefined): number {
  const i = name === undefined ? -1 : table.columns.findIndex((c) => c.name === name);
  return i < 0 ? 0 : i;
}

function headerPath(x: number, y: number): string {
  const n = num;
  return (
    `M${n(x + 6)} ${n(y)}H${n(x + 274)}Q${n(x + 280)} ${n(y)} ${n(x + 280)} ${n(y + 6)}` +
    `V${n(y + 40)}H${n(x)}V${n(y + 6)}Q${n(x)} ${n(y)} ${n(x + 6)} ${n(y)}`
  );
}

function markerLine(name: MarkerName, palette: Palette): string {
  const first = el("path", [["d", name === "zero-many" ? "M24 2L12 10L24 18 M12 10H24" : "M20 3V17"]]);
  const second = name.startsWith("zero")
    ? el("circle", [
        ["cx", "6"],
        ["cy", "10"],
        ["r", "4"],
        ["fill", palette.surface],
      ])
    : el("path", [["d", "M8 3V17"]]);
  const group = el(
    "g",
    [
      ["fill", "none"],
      ["stroke", palette.line],
      ["stroke-width", "1.5"],
    ],
    first + second,
  );
  return el(
    "marker",
    [
      ["id", `crow-${name}`],
      ["viewBox", "0 0 24 20"],
      ["refX", "24"],
      ["refY", "10"],
      ["markerWidth", "24"],
      ["markerHeight", "20"],
      ["orient", "auto-start-reverse"],
      ["markerUnits", "userSpaceOnUse"],
    ],
    group,
  );
}

/** The diagram as SVG text, one element group per line, ending with a line break. */
export function renderDiagramSvg(schema: Schema, positions: IdMap<Position>, options: SvgOptions = {}): string {
  const palette = svgPalettes[options.theme === "dark" ? "dark" : "light"];
  const listed = options.tables ? new Set(options.tables) : null;
  const tables = schema.tables.filter((t) => listed === null || listed.has(t.id));

  const sizes = tables.map((t) => ({ width: cardWidth, height: cardHeight(t.columns.length) }));
  const cellWidth = Math.max(240, ...sizes.map((s) => s.width)) + 72;
  const cellHeight = Math.max(100, ...sizes.map((s) => s.height)) + 96;
  const boxes: Box[] = tables.map((table, k) => {
    const stored = Object.prototype.hasOwnProperty.call(positions, table.id) ? positions[table.id] : undefined;
    const [x, y] = stored ?? [(k % 3) * cellWidth, Math.floor(k / 3) * cellHeight];
    return { table, x, y, ...sizes[k]! };
  });
  const byId = new Map(boxes.map((b) => [b.table.id, b]));

  const left = (boxes.length ? Math.min(...boxes.map((b) => b.x)) : 0) - 40;
  const top = (boxes.length ? Math.min(...boxes.map((b) => b.y)) : 0) - 60;
  const width = (boxes.length ? Math.max(...boxes.map((b) => b.x + b.width)) : 0) - left + 40;
  const height = (boxes.length ? Math.max(...boxes.map((b) => b.y + b.height)) : 0) - top + 40;

  const lines: string[] = [];
  lines.push(
    open("svg", [
      ["xmlns", svgNamespace],
      ["viewBox", `${num(left)} ${num(top)} ${num(width)} ${num(height)}`],
      ["width", width],
      ["height", height],
      ["font-family", fontFamily],
      ["font-size", "13"],
    ]) + ">",
  );
  lines.push(
    el("rect", [
      ["x", left],
      ["y", top],
      ["width", width],
      ["height", height],
      ["fill", palette.background],
    ]),
  );
  lines.push("<defs>");
  for (const name of ["one", "zero-one", "zero-many"] as const) lines.push(markerLine(name, palette));
  lines.push("</defs>");

  for (const group of schema.groups) {
    const members = [...new Set(group.tables)].map((id) => byId.get(id)).filter((b): b is Box => b !== undefined);
    if (!members.length) continue;
    const gx = Math.min(...members.map((b) => b.x)) - 20;
    const gy = Math.min(...members.map((b) => b.y)) - 36;
    const gw = Math.max(...members.map((b) => b.x + b.width)) - gx + 20;
    const gh = Math.max(...members.map((b) => b.y + b.height)) - gy + 20;
    const fill = color(group.color, palette.line);
    lines.push(
      el(
        "g",
        [],
        el("rect", [
          ["x", gx],
          ["y", gy],
          ["width", gw],
          ["height", gh],
          ["rx", "8"],
          ["fill", fill],
          ["fill-opacity", "0.12"],
          ["stroke", fill],
        ]) +
          el(
            "text",
            [
              ["x", gx + 12],
              ["y", gy + 23],
              ["fill", palette.text],
            ],
            escapeXml(group.name),
          ),
      ),
    );
  }

  for (const ref of schema.refs) {
    const from = byId.get(ref.from.table);
    const to = byId.get(ref.to.table);
    if (!from || !to) continue;
    const [start, end] = refMarkerEnds(ref, schema);
    const rightward = from.x <= to.x;
    const sx = rightward ? from.x + from.width : from.x;
    const tx = rightward ? to.x : to.x + to.width;
    const sy =
      from.y + cardHeaderHeight + cardRowHeight / 2 + cardRowHeight * columnIndex(from.table, ref.from.columns[0]);
    const ty = to.y + cardHeaderHeight + cardRowHeight / 2 + cardRowHeight * columnIndex(to.table, ref.to.columns[0]);
    const d =
      from === to
        ? `M${num(sx)} ${num(sy)}H${num(from.x + 308)}V${num(from.y - 14)}H${num(from.x - 28)}V${num(ty)}H${num(tx)}`
        : `M${num(sx)} ${num(sy)}H${num((sx + tx) / 2)}V${num(ty)}H${num(tx)}`;
    lines.push(
      el("path", [
        ["d", d],
        ["fill", "none"],
        ["stroke", palette.line],
        ["stroke-width", "1.5"],
        ["marker-start", `url(#crow-${start})`],
        ["marker-end", `url(#crow-${end})`],
      ]),
    );
  }

  boxes.forEach((box, i) => {
    const { table, x, y } = box;
    const header = color(table.headerColor, palette.header);
    lines.push(
      open("g", [["data-table", escapeXml(table.id)]]) +
        ">" +
        el(
          "clipPath",
          [["id", `h${i}`]],
          el("rect", [
            ["x", x + 12],
            ["y", y],
            ["width", "256"],
            ["height", "40"],
          ]),
        ) +
        el("rect", [
          ["x", x],
          ["y", y],
          ["width", "280"],
          ["height", box.height],
          ["rx", "6"],
          ["fill", palette.surface],
          ["stroke", palette.line],
        ]) +
        el("path", [
          ["d", headerPath(x, y)],
          ["fill", header],
        ]) +
        el(
          "text",
          [
            ["x", x + 12],
            ["y", y + 25],
            ["font-weight", "600"],
            ["clip-path", `url(#h${i})`],
            ["fill", headerTitleColor(header)],
          ],
          escapeXml(truncateChars(xmlSafeText(table.id), titleLimit)),
        ),
    );
    const pkColumns = primaryKeyColumns(table);
    table.columns.forEach((column, c) => {
      const flags = flagsOf(column, pkColumns);
      const rowTop = y + cardHeaderHeight + cardRowHeight * c;
      const baseline = rowTop + 18;
      const room = flags ? 256 - (flagCharWidth * flags.length + 8) : 256;
      const limit = Math.floor(room / svgCharWidth);
      const name = truncateChars(xmlSafeText(column.name), limit);
      const typeLimit = limit - [...name].length - 2;
      const type = typeLimit > 0 ? truncateChars(xmlSafeText(column.type.raw), typeLimit) : "";
      const content = escapeXml(name) + (type ? "  " + el("tspan", [["fill", palette.line]], escapeXml(type)) : "");
      lines.push(
        el(
          "clipPath",
          [["id", `c${i}-${c}`]],
          el("rect", [
            ["x", x + 12],
            ["y", rowTop],
            ["width", room],
            ["height", "28"],
          ]),
        ) +
          el(
            "text",
            [
              ["x", x + 12],
              ["y", baseline],
              ["fill", palette.text],
              ["clip-path", `url(#c${i}-${c})`],
            ],
            content,
          ) +
          el(
            "text",
            [
              ["x", x + 268],
              ["y", baseline],
              ["text-anchor", "end"],
              ["fill", palette.text],
            ],
            flags,
          ),
      );
    });
    lines.push("</g>");
  });

  lines.push("</svg>");
  return lines.join("\n") + "\n";
}
