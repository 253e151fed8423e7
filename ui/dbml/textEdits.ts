// Small in-place text operations from which every structured edit is built.
// They work on a text and the schema parsed from exactly that text, and keep
// comments, blank lines, block order, keyword case and line endings.
import { lexDbml } from "./lexer";
import type { ColumnPatch, DbmlToken, Ref, RenameTableResult, Schema, SourceSpan, Table, TextChange } from "./model";
import { dbmlName, printDefault, quoteDbml } from "./printer";

export interface SettingsEntry {
  /** Normalised key: "primary key" becomes "pk", "null" becomes "not null". */
  key: string;
  /** The segment between its separators, surrounding blanks included. */
  span: SourceSpan;
  raw: string;
  /** From the entry's first token to its last. */
  core: SourceSpan;
}

/** Setting key to the full text to write, or null to remove; order = append order. */
export type SettingsPatch = ReadonlyMap<string, string | null>;

export class DbmlEditError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "DbmlEditError";
  }
}

export function lineEnding(text: string): "\r\n" | "\n" {
  return text.includes("\r\n") ? "\r\n" : "\n";
}

/** Tokens of a slice lexed on its own, without newline and eof, at absolute offsets. */
export function tokensIn(text: string, span: SourceSpan): DbmlToken[] {
  const { tokens } = lexDbml(text.slice(span.from, span.to));
  const out: DbmlToken[] = [];
  const d = span.from;
  for (const t of tokens) {
    if (t.kind === "newline" || t.kind === "eof") continue;
    const s = { from: t.span.from + d, to: t.span.to + d };
    out.push({ ...t, span: s, content: t.content === t.span ? s : { from: t.content.from + d, to: t.content.to + d } });
  }
  return out;
}

export function isSymbol(token: DbmlToken | undefined, symbol: string): boolean {
  return token !== undefined && token.kind === "symbol" && token.value === symbol;
}

function lineStartOf(text: string, pos: number): number {
  return text.lastIndexOf("\n", pos - 1) + 1;
}

function onlyBlanks(text: string, from: number, to: number, cr = false): boolean {
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c !== 32 && c !== 9 && !(cr && c === 13)) return false;
  }
  return true;
}

/** The span widened to whole lines (a trailing line comment included), or unchanged. */
export function wholeLineSpan(text: string, span: SourceSpan): SourceSpan {
  const start = lineStartOf(text, span.from);
  const lf = text.indexOf("\n", span.to);
  const end = lf < 0 ? text.length : lf;
  if (!onlyBlanks(text, start, span.from)) return span;
  let i = span.to;
  while (i < end) {
    const c = text.charCodeAt(i);
    if (c === 32 || c === 9 || c === 13) i++;
    else break;
  }
  if (i < end && !text.startsWith("//", i)) return span;
  return { from: start, to: lf < 0 ? text.length : lf + 1 };
}

export function indentOf(text: string, spans: readonly SourceSpan[]): string {
  for (const s of spans) {
    const start = lineStartOf(text, s.from);
    if (s.from > start && onlyBlanks(text, start, s.from)) return text.slice(start, s.from);
  }
  return "  ";
}

export function insertLineBefore(text: string, position: number, line: string): TextChange {
  const eol = lineEnding(text);
  const start = lineStartOf(text, position);
  if (onlyBlanks(text, start, position)) return { from: start, to: start, insert: line + eol };
  return { from: position, to: position, insert: eol + line + eol };
}

/** Appends a block (its lines joined by "\n") after one empty line. */
export function appendBlock(text: string, block: string): TextChange {
  const eol = lineEnding(text);
  let insert = "";
  if (text.length > 0 && !text.endsWith("\n")) insert += eol;
  if (text.length > 0) insert += eol;
  insert += (eol === "\n" ? block : block.split("\n").join(eol)) + eol;
  return { from: text.length, to: text.length, insert };
}

export function settingsSpan(text: string, span: SourceSpan): SourceSpan | null {
  const toks = tokensIn(text, span);
  const open = toks.findIndex((t) => isSymbol(t, "["));
  if (open < 0) return null;
  let depth = 0;
  for (let i = open; i < toks.length; i++) {
    const t = toks[i];
    if (isSymbol(t, "[")) depth++;
    else if (isSymbol(t, "]") && --depth === 0) return { from: toks[open].span.from, to: t.span.to };
  }
  return null;
}

function normaliseKey(key: string): string {
  return key === "primary key" ? "pk" : key === "null" ? "not null" : key;
}

export function settingsEntries(text: string, list: SourceSpan): SettingsEntry[] {
  const inner = { from: list.from + 1, to: list.to - 1 };
  const toks = tokensIn(text, inner);
  const entries: SettingsEntry[] = [];
  let segFrom = inner.from;
  let segToks: DbmlToken[] = [];
  let depth = 0;
  const close = (segTo: number) => {
    if (segToks.length > 0) {
      const colon = segToks.findIndex((t) => isSymbol(t, ":"));
      const keyToks = colon < 0 ? segToks : segToks.slice(0, colon);
      const key = normaliseKey(keyToks.map((t) => t.value.toLowerCase()).join(" "));
      entries.push({
        key,
        span: { from: segFrom, to: segTo },
        raw: text.slice(segFrom, segTo),
        core: { from: segToks[0].span.from, to: segToks[segToks.length - 1].span.to },
      });
    }
    segToks = [];
  };
  for (const t of toks) {
    if (t.kind === "symbol") {
      if (t.value === "(" || t.value === "[" || t.value === "{") depth++;
      else if (t.value === ")" || t.value === "]" || t.value === "}") depth--;
      else if (t.value === "," && depth === 0) {
        close(t.span.from);
        segFrom = t.span.to;
        continue;
      }
    }
    segToks.push(t);
  }
  close(inner.to);
  return entries;
}

/**
 * Rewrites a settings list entry by entry, or creates one at `insertAt` when
 * there is none. Entries the filter accepts are dropped.
 */
export function editSettings(
  text: string,
  list: SourceSpan | null,
  insertAt: number,
  patch: SettingsPatch,
  filter?: (entry: SettingsEntry) => boolean,
): TextChange[] {
  if (!list) {
    const texts = [...patch.values()].filter((v): v is string => v !== null);
    if (texts.length === 0) return [];
    return [{ from: insertAt, to: insertAt, insert: ` [${texts.join(", ")}]` }];
  }
  const entries = settingsEntries(text, list);
  const used = new Set<string>();
  const out: string[] = [];
  for (const e of entries) {
    if (filter?.(e)) continue;
    if (!patch.has(e.key)) {
      out.push(e.raw);
      continue;
    }
    used.add(e.key);
    const v = patch.get(e.key)!;
    if (v === null) continue;
    out.push(text.slice(e.span.from, e.core.from) + v + text.slice(e.core.to, e.span.to));
  }
  for (const [key, v] of patch) {
    if (used.has(key) || v === null) continue;
    out.push(out.length > 0 ? " " + v : v);
  }
  const tail = entries.length > 0 ? text.slice(entries[entries.length - 1].span.to, list.to - 1) : "";
  const next = out.length === 0 ? "" : `[${out.join(",")}${tail}]`;
  if (next === text.slice(list.from, list.to)) return [];
  return [{ from: list.from, to: list.to, insert: next }];
}

export function columnSettingTexts(
  patch: Partial<Pick<ColumnPatch, "pk" | "notNull" | "unique" | "increment" | "note" | "default">>,
): Map<string, string | null> {
  const m = new Map<string, string | null>();
  const flag = (key: string, v: boolean | undefined) => {
    if (v !== undefined) m.set(key, v ? key : null);
  };
  flag("pk", patch.pk);
  flag("not null", patch.notNull);
  flag("unique", patch.unique);
  flag("increment", patch.increment);
  if (patch.note !== undefined) m.set("note", patch.note === null ? null : `note: ${quoteDbml(patch.note)}`);
  if (patch.default !== undefined)
    m.set("default", patch.default === null ? null : `default: ${printDefault(patch.default)}`);
  return m;
}

export function renameEdit(text: string, span: SourceSpan, newName: string): TextChange {
  const quoted = span.from > 0 && text.charCodeAt(span.from - 1) === 34;
  return { from: span.from, to: span.to, insert: quoted ? quoteDbml(newName, '"').slice(1, -1) : dbmlName(newName) };
}

/** The value of the name token whose content is `span`. */
function nameAt(text: string, span: SourceSpan): string {
  const raw = text.slice(span.from, span.to);
  if (!(span.from > 0 && text.charCodeAt(span.from - 1) === 34) || !raw.includes("\\")) return raw;
  return raw.replace(/\\([\s\S])/g, (_, c: string) => (c === "n" ? "\n" : c === "r" ? "\r" : c === "t" ? "\t" : c));
}

/** Whether the name token at `span` follows a "." (it carries a schema). */
function qualifiedAt(text: string, span: SourceSpan): boolean {
  let i = span.from - 1;
  if (i >= 0 && text.charCodeAt(i) === 34) i--;
  while (i >= 0 && (text.charCodeAt(i) === 32 || text.charCodeAt(i) === 9)) i--;
  return i >= 0 && text.charCodeAt(i) === 46;
}

export function findTable(schema: Schema, id: string): Table | undefined {
  return schema.tables.find((t) => t.id === id);
}

const isBlank = (s: string) => s.trim() === "";

export function renameTableEdits(text: string, schema: Schema, tableId: string, newName: string): RenameTableResult {
  const table = findTable(schema, tableId);
  if (!table || isBlank(newName)) throw new DbmlEditError("Table name is required");
  if (newName === table.name) return { changes: [], sidecarKeyRename: null };
  const newId = table.schema != null && table.schema !== "public" ? `${table.schema}.${newName}` : newName;
  // An alias equal to the new id would clash in the table scope just as one equal to the name.
  if (schema.tables.some((t) => (t !== table && t.id === newId) || t.alias === newName || t.alias === newId)) {
    throw new DbmlEditError("Table name is already in use");
  }
  const ownFrom = table.src?.name.from;
  const changes: TextChange[] = [];
  for (const site of schema.refSites ?? []) {
    if (site.table !== tableId || site.column !== undefined) continue;
    // A use of the alias is never schema-qualified; a qualified use equal to the
    // alias (a table in a schema aliased by its own name) is the name itself.
    if (
      table.alias !== undefined &&
      site.span.from !== ownFrom &&
      nameAt(text, site.span) === table.alias &&
      !qualifiedAt(text, site.span)
    ) {
      continue;
    }
    changes.push(renameEdit(text, site.span, newName));
  }
  return { changes, sidecarKeyRename: [tableId, newId] };
}

export function renameColumnEdits(
  text: string,
  schema: Schema,
  tableId: string,
  oldName: string,
  newName: string,
): { changes: TextChange[] } {
  if (isBlank(newName)) throw new DbmlEditError("Column name is required");
  if (newName === oldName) return { changes: [] };
  const table = findTable(schema, tableId);
  if (table?.columns.some((c) => c.name === newName)) throw new DbmlEditError("Column name is already in use");
  const changes: TextChange[] = [];
  for (const site of schema.refSites ?? []) {
    if (site.table === tableId && site.column === oldName) changes.push(renameEdit(text, site.span, newName));
  }
  return { changes };
}

const inside = (outer: SourceSpan, inner: SourceSpan) => inner.from >= outer.from && inner.to <= outer.to;

export function removeRefEdits(
  text: string,
  schema: Schema,
  refs: readonly Ref[],
  protectedSpan?: SourceSpan,
): TextChange[] {
  const changes: TextChange[] = [];
  // Inline references by source table and column: the start offsets of their ref entries.
  const inline = new Map<string, Map<string, Set<number>>>();
  for (const r of refs) {
    if (!r.src) continue;
    if (!r.inline) {
      const w = wholeLineSpan(text, r.src.span);
      changes.push({ from: w.from, to: w.to, insert: "" });
      continue;
    }
    let byCol = inline.get(r.from.table);
    if (!byCol) inline.set(r.from.table, (byCol = new Map()));
    const col = r.from.columns[0];
    let starts = byCol.get(col);
    if (!starts) byCol.set(col, (starts = new Set()));
    starts.add(r.src.span.from);
  }
  if (inline.size > 0) {
    for (const t of schema.tables) {
      const byCol = inline.get(t.id);
      if (!byCol) continue;
      for (const c of t.columns) {
        const starts = byCol.get(c.name);
        const list = c.src?.settings;
        if (!starts || !list) continue;
        if (protectedSpan && inside(protectedSpan, c.src!.line)) continue;
        changes.push(...editSettings(text, list, list.to, new Map(), (e) => starts.has(e.core.from)));
      }
    }
  }
  return protectedSpan ? changes.filter((ch) => !inside(protectedSpan, ch)) : changes;
}

export function groupMemberSpans(
  text: string,
  schema: Schema,
  tableId: string,
  groupBlock: SourceSpan,
  keepComment = false,
): SourceSpan[] {
  const out: SourceSpan[] = [];
  let toks: DbmlToken[] | null = null;
  for (const site of schema.refSites ?? []) {
    if (site.table !== tableId || site.column !== undefined) continue;
    if (!(site.span.from > groupBlock.from && site.span.to < groupBlock.to)) continue;
    toks ??= tokensIn(text, groupBlock);
    const k = toks.findIndex((t) => t.content.from === site.span.from);
    if (k < 0) continue;
    const from = k >= 2 && isSymbol(toks[k - 1], ".") ? toks[k - 2].span.from : toks[k].span.from;
    const member = { from, to: toks[k].span.to };
    const wide = wholeLineSpan(text, member);
    out.push(keepComment && text.slice(member.to, wide.to).includes("//") ? member : wide);
  }
  return out;
}

/**
 * Applies non-overlapping changes. Same result as applying them from the last
 * to the first, built in one forward pass.
 */
export function applyChanges(text: string, changes: readonly TextChange[]): string {
  const sorted = [...changes].sort((a, b) => a.from - b.from || a.to - b.to);
  const parts: string[] = [];
  let at = 0;
  for (const c of sorted) {
    parts.push(text.slice(at, c.from), c.insert);
    at = c.to;
  }
  parts.push(text.slice(at));
  return parts.join("");
}
