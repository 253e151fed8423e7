// Structured document edits turned into text changes against the current
// text. Every result is parsed again; an edit that would leave invalid DBML
// is refused, so an edit operation never makes a document stale.
import { lexDbml } from "./lexer";
import type {
  Cardinality,
  Column,
  DefaultValue,
  EditOp,
  Endpoint,
  Ref,
  Schema,
  SourceSpan,
  Table,
  TableGroup,
  TextChange,
} from "./model";
import { tableId as idOf } from "./model";
import { NUMBER_PATTERN, parseDbml } from "./parser";
import { cardinalityOperator, dbmlName, printIndexLine, printUnknownTableId, quoteDbml } from "./printer";
import {
  DbmlEditError,
  appendBlock,
  applyChanges,
  columnSettingTexts,
  editSettings,
  findTable,
  groupMemberSpans,
  indentOf,
  insertLineBefore,
  isSymbol,
  lineEnding,
  removeRefEdits,
  renameColumnEdits,
  renameTableEdits,
  settingsEntries,
  settingsSpan,
  tokensIn,
  wholeLineSpan,
} from "./textEdits";

const HEX_COLOR = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;
const ACTIONS = new Set(["cascade", "restrict", "set null", "set default", "no action"]);

const fail = (message: string): never => {
  throw new DbmlEditError(message);
};

function checkType(type: string): void {
  const { schema, diagnostics } = parseDbml(`Table t { c ${type} }`);
  const ok =
    !diagnostics.some((d) => d.severity === "error") &&
    schema.tables.length === 1 &&
    schema.tables[0].columns.length === 1 &&
    schema.tables[0].columns[0].type.raw === type;
  if (!ok) fail("Invalid column type");
}

function checkDefault(d: DefaultValue | null | undefined): void {
  if (d == null) return;
  const ok =
    d.kind === "number"
      ? NUMBER_PATTERN.test(d.value)
      : d.kind === "boolean"
        ? d.value === "true" || d.value === "false"
        : d.kind === "null"
          ? d.value === "null"
          : d.kind === "string" || d.kind === "expression";
  if (!ok) fail("Invalid default value");
}

function checkColor(color: string | null | undefined): void {
  if (color != null && !HEX_COLOR.test(color)) fail("Use a hex color (#RRGGBB)");
}

function writtenTable(t: Pick<Table, "schema" | "name">): string {
  return t.schema != null ? `${dbmlName(t.schema)}.${dbmlName(t.name)}` : dbmlName(t.name);
}

function writtenEndpoint(schema: Schema, e: Endpoint): string {
  const t = findTable(schema, e.table);
  const table = t ? writtenTable(t) : printUnknownTableId(e.table);
  const cols = e.columns.length === 1 ? dbmlName(e.columns[0]) : `(${e.columns.map(dbmlName).join(", ")})`;
  return `${table}.${cols}`;
}

function columnIndent(text: string, t: Table): string {
  return indentOf(
    text,
    t.columns.flatMap((c) => (c.src ? [c.src.line] : [])),
  );
}

/** Offset of the table's closing brace. */
const closeBrace = (t: Table): number => t.src!.body.to;

const del = (s: SourceSpan): TextChange => ({ from: s.from, to: s.to, insert: "" });

function requireSrc<T extends { src?: unknown }>(x: T): T {
  if (!x.src) fail("This edit would produce invalid DBML");
  return x;
}

/** Text changes for one edit operation; throws DbmlEditError when refused. */
export function computeOpChanges(text: string, schema: Schema, op: EditOp): TextChange[] {
  // Common checks, in order.
  const newType = op.type === "addColumn" ? op.column.type : op.type === "updateColumn" ? op.patch.type : undefined;
  if (newType !== undefined) checkType(newType);
  if (op.type === "addColumn") checkDefault(op.column.default);
  if (op.type === "updateColumn") checkDefault(op.patch.default);
  if (op.type === "updateRef") {
    for (const a of [op.patch.onDelete, op.patch.onUpdate]) {
      if (a != null && !ACTIONS.has(a)) fail("Invalid referential action");
    }
  }
  let table: Table | undefined;
  if ("table" in op) {
    table = findTable(schema, op.table);
    if (!table) fail("Table not found");
    requireSrc(table!);
  }

  if (op.type === "renameTable") return renameTableEdits(text, schema, op.table, op.name).changes;

  let changes: TextChange[];
  switch (op.type) {
    case "addTable":
      changes = addTable(text, schema, op.name, op.schema ?? null);
      break;
    case "deleteTable":
      changes = deleteTable(text, schema, table!);
      break;
    case "addColumn":
      changes = addColumn(text, table!, op.column);
      break;
    case "updateColumn":
      changes = updateColumn(text, schema, table!, op.column, op.patch);
      break;
    case "deleteColumn":
      changes = deleteColumn(text, schema, table!, op.column);
      break;
    case "moveColumn": {
      const moved = moveColumn(text, table!, op.column, op.to);
      if (moved.length === 0) return moved;
      changes = moved;
      break;
    }
    case "addRef":
      changes = addRef(text, schema, op.from, op.to, op.cardinality ?? "n-1");
      break;
    case "deleteRef":
      changes = removeRefEdits(text, schema, [findRef(schema, op.ref)]);
      break;
    case "updateRef":
      changes = updateRef(text, schema, findRef(schema, op.ref), op.patch);
      break;
    case "setGroup":
      changes = setGroup(text, schema, table!, op.group);
      break;
    case "replaceGroups":
      changes = replaceGroups(text, schema, op.groups);
      break;
    case "setGroupColor": {
      const g = schema.groups.find((x) => x.name === op.group) ?? fail("Group not found");
      checkColor(op.color);
      changes = editGroupColor(text, requireSrc(g), op.color);
      break;
    }
    case "setHeaderColor":
      checkColor(op.color);
      changes = setHeaderColor(text, table!, op.color);
      break;
    case "setNote":
      changes = setNote(text, table!, op.note);
      break;
    case "addIndex":
      changes = addIndex(text, table!, op.index);
      break;
    case "deleteIndex": {
      const idx = table!.indexes[op.index];
      if (!Number.isInteger(op.index) || !idx?.src) fail("Index not found");
      changes = [del(wholeLineSpan(text, idx.src!.line))];
      break;
    }
    default:
      return fail("This edit would produce invalid DBML");
  }

  changes.sort((a, b) => a.from - b.from || a.to - b.to);
  const result = applyChanges(text, changes);
  if (parseDbml(result).diagnostics.some((d) => d.severity === "error")) fail("This edit would produce invalid DBML");
  return changes;
}

function findRef(schema: Schema, id: string): Ref {
  const r = schema.refs.find((x) => x.id === id);
  if (!r?.src) return fail("Reference not found");
  return r;
}

function findColumn(t: Table, name: string, message = "Column not found"): Column {
  const c = t.columns.find((x) => x.name === name);
  if (!c?.src) return fail(message);
  return c;
}

// ---- tables ----

function addTable(text: string, schema: Schema, name: string, sch: string | null): TextChange[] {
  const id = idOf(sch, name);
  if (name.trim() === "" || schema.tables.some((t) => t.id === id || t.alias === name)) {
    fail("Table name is already in use or empty");
  }
  const block = [`Table ${writtenTable({ schema: sch, name })} {`, "  id integer [pk]", "}"].join("\n");
  return [appendBlock(text, block)];
}

function deleteTable(text: string, schema: Schema, t: Table): TextChange[] {
  let span = wholeLineSpan(text, t.src!.block);
  if (span !== t.src!.block) span = { from: climbComments(text, span.from), to: span.to };
  if (span.from === 0) {
    // Do not leave the text starting with empty lines.
    let to = span.to;
    while (to < text.length) {
      const lf = text.indexOf("\n", to);
      const end = lf < 0 ? text.length : lf;
      if (text.slice(to, end).replace(/[ \t\r]/g, "") !== "") break;
      to = lf < 0 ? text.length : lf + 1;
    }
    span = { from: 0, to };
  }
  const changes: TextChange[] = [del(span)];
  const refs = schema.refs.filter((r) => r.from.table === t.id || r.to.table === t.id);
  changes.push(...removeRefEdits(text, schema, refs, span));
  for (const g of schema.groups) {
    if (!g.src) continue;
    for (const s of groupMemberSpans(text, schema, t.id, g.src.block)) changes.push(del(s));
  }
  return changes;
}

/**
 * Moves a deletion's start up over the comment lines directly above it: line
 * comments, and block comments that begin a line. An empty or other line stops.
 */
function climbComments(text: string, from: number): number {
  if (from === 0) return 0;
  const comments: SourceSpan[] = [];
  lexDbml(text.slice(0, from), comments);
  const byEnd = new Map<number, SourceSpan>();
  const starts = new Set<number>();
  for (const c of comments) {
    byEnd.set(c.to, c);
    starts.add(c.from);
  }
  let at = from;
  while (at > 0) {
    const prevStart = text.lastIndexOf("\n", at - 2) + 1;
    const line = text.slice(prevStart, at - 1).replace(/\r$/, "");
    const lead = line.length - line.trimStart().length;
    const trimmed = line.trim();
    if (trimmed.startsWith("//") && starts.has(prevStart + lead)) {
      at = prevStart;
      continue;
    }
    if (trimmed.endsWith("*/")) {
      const end = prevStart + line.trimEnd().length;
      const c = byEnd.get(end);
      if (c && text.charCodeAt(c.from + 1) === 42) {
        const cStart = text.lastIndexOf("\n", c.from - 1) + 1;
        if (text.slice(cStart, c.from).trim() === "") {
          at = cStart;
          continue;
        }
      }
    }
    break;
  }
  return at;
}

// ---- columns ----

function addColumn(text: string, t: Table, column: Extract<EditOp, { type: "addColumn" }>["column"]): TextChange[] {
  if (column.name.trim() === "" || t.columns.some((c) => c.name === column.name)) {
    fail("Column name is already in use or empty");
  }
  const texts = [...columnSettingTexts(column).values()].filter((v): v is string => v !== null);
  const line = `${columnIndent(text, t)}${dbmlName(column.name)} ${column.type}${texts.length ? ` [${texts.join(", ")}]` : ""}`;
  const last = t.columns[t.columns.length - 1];
  if (last?.src) {
    const w = wholeLineSpan(text, last.src.line);
    if (w.from !== last.src.line.from || w.to !== last.src.line.to) {
      return [{ from: w.to, to: w.to, insert: line + lineEnding(text) }];
    }
  }
  return [insertLineBefore(text, closeBrace(t), line)];
}

function updateColumn(
  text: string,
  schema: Schema,
  t: Table,
  name: string,
  patch: Extract<EditOp, { type: "updateColumn" }>["patch"],
): TextChange[] {
  const col = findColumn(t, name);
  const src = col.src!;
  let changes: TextChange[] = [];
  if (patch.name !== undefined) changes = renameColumnEdits(text, schema, t.id, name, patch.name).changes;
  if (patch.type !== undefined && patch.type !== col.type.raw) {
    changes.push({ from: src.type.from, to: src.type.to, insert: patch.type });
  }
  const sp = columnSettingTexts(patch);
  const list = src.settings;
  if (!list) {
    changes.push(...editSettings(text, null, src.type.to, sp));
    return changes;
  }
  const inList = changes.filter((c) => c.from >= list.from && c.to <= list.to);
  if (inList.length === 0) {
    changes.push(...editSettings(text, list, list.to, sp));
    return changes;
  }
  // A rename inside the column's own list (a reference to itself): rename
  // first, then rewrite the renamed list in one change.
  const listText = applyChanges(
    text.slice(list.from, list.to),
    inList.map((c) => ({ from: c.from - list.from, to: c.to - list.from, insert: c.insert })),
  );
  const edited = editSettings(listText, { from: 0, to: listText.length }, listText.length, sp);
  const rest = changes.filter((c) => !inList.includes(c));
  rest.push({ from: list.from, to: list.to, insert: edited.length ? edited[0].insert : listText });
  return rest;
}

function deleteColumn(text: string, schema: Schema, t: Table, name: string): TextChange[] {
  const col = findColumn(t, name);
  const line = wholeLineSpan(text, col.src!.line);
  const changes: TextChange[] = [del(line)];
  const refs = schema.refs.filter(
    (r) =>
      (r.from.table === t.id && r.from.columns.includes(name)) || (r.to.table === t.id && r.to.columns.includes(name)),
  );
  changes.push(...removeRefEdits(text, schema, refs, line));
  for (const idx of t.indexes) {
    if (!idx.src || !idx.parts.some((p) => "column" in p && p.column === name)) continue;
    if (idx.parts.every((p) => "column" in p && p.column === name)) {
      changes.push(del(wholeLineSpan(text, idx.src.line)));
      continue;
    }
    changes.push(...rewriteIndexParts(text, idx.src.line, name));
  }
  return changes;
}

/** Drops the column's parts from a parenthesised index, keeping the text around the others. */
function rewriteIndexParts(text: string, line: SourceSpan, column: string): TextChange[] {
  const toks = tokensIn(text, line);
  if (!isSymbol(toks[0], "(")) return [];
  let depth = 0;
  let close = -1;
  for (let i = 0; i < toks.length; i++) {
    if (isSymbol(toks[i], "(")) depth++;
    else if (isSymbol(toks[i], ")") && --depth === 0) {
      close = i;
      break;
    }
  }
  if (close < 0) return [];
  const inner = { from: toks[0].span.to, to: toks[close].span.from };
  const segments: { span: SourceSpan; toks: typeof toks }[] = [];
  let segFrom = inner.from;
  let seg: typeof toks = [];
  for (let i = 1; i < close; i++) {
    const t = toks[i];
    if (isSymbol(t, ",")) {
      segments.push({ span: { from: segFrom, to: t.span.from }, toks: seg });
      segFrom = t.span.to;
      seg = [];
    } else seg.push(t);
  }
  segments.push({ span: { from: segFrom, to: inner.to }, toks: seg });
  const kept = segments.filter(
    (s) =>
      !(
        s.toks.length === 1 &&
        (s.toks[0].kind === "word" || s.toks[0].kind === "identifier") &&
        s.toks[0].value === column
      ),
  );
  return [{ from: inner.from, to: inner.to, insert: kept.map((s) => text.slice(s.span.from, s.span.to)).join(",") }];
}

function moveColumn(text: string, t: Table, name: string, to: number): TextChange[] {
  const i = t.columns.findIndex((c) => c.name === name);
  if (i < 0 || !Number.isInteger(to) || to < 0 || to >= t.columns.length) fail("Invalid column position");
  if (to === i) return [];
  const src = wholeLineSpan(text, t.columns[i].src!.line);
  const target = wholeLineSpan(text, t.columns[to].src!.line);
  const at = to < i ? target.from : target.to;
  const eol = lineEnding(text);
  let moved = text.slice(src.from, src.to);
  if (!moved.endsWith("\n")) {
    moved = columnIndent(text, t) + moved + eol;
    if (at > 0 && text.charCodeAt(at - 1) !== 10) moved = eol + moved;
  }
  return [del(src), { from: at, to: at, insert: moved }];
}

// ---- references ----

function addRef(text: string, schema: Schema, from: Endpoint, to: Endpoint, card: Cardinality): TextChange[] {
  for (const e of [from, to]) {
    const t = findTable(schema, e.table);
    if (!t || e.columns.length === 0 || !e.columns.every((c) => t.columns.some((x) => x.name === c))) {
      fail("Reference endpoint not found");
    }
  }
  if (from.columns.length !== to.columns.length) fail("Reference endpoints must have equal column counts");
  const op = cardinalityOperator[card];
  if (from.columns.length > 1) {
    return [appendBlock(text, `Ref: ${writtenEndpoint(schema, from)} ${op} ${writtenEndpoint(schema, to)}`)];
  }
  const col = findColumn(findTable(schema, from.table)!, from.columns[0], "Reference endpoint not found");
  const entry = `ref: ${op} ${writtenEndpoint(schema, to)}`;
  const list = col.src!.settings;
  if (!list) return [{ from: col.src!.type.to, to: col.src!.type.to, insert: ` [${entry}]` }];
  const entries = settingsEntries(text, list);
  if (entries.length === 0) return [{ from: list.to - 1, to: list.to - 1, insert: entry }];
  const last = entries[entries.length - 1];
  const trailingComma = text.slice(last.span.to, list.to - 1).includes(",");
  const at = trailingComma ? last.span.to : list.to - 1;
  return [{ from: at, to: at, insert: `, ${entry}` }];
}

function updateRef(
  text: string,
  schema: Schema,
  ref: Ref,
  patch: Extract<EditOp, { type: "updateRef" }>["patch"],
): TextChange[] {
  const span = ref.src!.span;
  if (ref.inline && (patch.onDelete != null || patch.onUpdate != null)) {
    // Inline references cannot carry actions: move it to a standalone Ref.
    const op = cardinalityOperator[patch.cardinality ?? ref.cardinality];
    const entries: string[] = [];
    if (patch.onDelete != null) entries.push(`delete: ${patch.onDelete}`);
    if (patch.onUpdate != null) entries.push(`update: ${patch.onUpdate}`);
    const line = `Ref: ${writtenEndpoint(schema, ref.from)} ${op} ${writtenEndpoint(schema, ref.to)} [${entries.join(", ")}]`;
    return [...removeRefEdits(text, schema, [ref]), appendBlock(text, line)];
  }
  const changes: TextChange[] = [];
  const toks = tokensIn(text, span);
  if (patch.cardinality !== undefined) {
    const opTok = toks.find(
      (t) => t.kind === "symbol" && (t.value === "<" || t.value === ">" || t.value === "-" || t.value === "<>"),
    );
    if (opTok)
      changes.push({ from: opTok.span.from, to: opTok.span.to, insert: cardinalityOperator[patch.cardinality] });
  }
  if (!ref.inline && (patch.onDelete !== undefined || patch.onUpdate !== undefined)) {
    const sp = new Map<string, string | null>();
    if (patch.onDelete !== undefined) sp.set("delete", patch.onDelete === null ? null : `delete: ${patch.onDelete}`);
    if (patch.onUpdate !== undefined) sp.set("update", patch.onUpdate === null ? null : `update: ${patch.onUpdate}`);
    const list = settingsSpan(text, span);
    let at = span.to;
    const lastTok = toks[toks.length - 1];
    if (isSymbol(lastTok, "}") && toks.length >= 2) at = toks[toks.length - 2].span.to;
    changes.push(...editSettings(text, list, at, sp));
  }
  return changes;
}

// ---- groups ----

function memberIndent(text: string, schema: Schema, g: TableGroup): string {
  const block = g.src!.block;
  const spans = (schema.refSites ?? [])
    .filter((s) => s.column === undefined && s.span.from > block.from && s.span.to < block.to)
    .map((s) => s.span);
  return indentOf(
    text,
    spans.map((s) => memberStart(text, s)),
  );
}

/** A member's span including a schema qualifier and quotes, for its indentation. */
function memberStart(text: string, site: SourceSpan): SourceSpan {
  let from = site.from;
  if (text.charCodeAt(from - 1) === 34) from--;
  const lineStart = text.lastIndexOf("\n", from - 1) + 1;
  const toks = tokensIn(text, { from: lineStart, to: site.to + 1 });
  const k = toks.findIndex((t) => t.content.from === site.from);
  if (k >= 2 && isSymbol(toks[k - 1], ".")) from = toks[k - 2].span.from;
  return { from, to: site.to };
}

function setGroup(text: string, schema: Schema, t: Table, group: string | null): TextChange[] {
  const changes: TextChange[] = [];
  for (const g of schema.groups) {
    if (g.name === group || !g.src) continue;
    for (const s of groupMemberSpans(text, schema, t.id, g.src.block)) changes.push(del(s));
  }
  if (group === null) return changes;
  if (group.trim() === "") fail("Group name is required");
  const target = schema.groups.find((g) => g.name === group);
  if (target) {
    if (!target.tables.includes(t.id) && target.src) {
      changes.push(
        insertLineBefore(text, target.src.block.to - 1, memberIndent(text, schema, target) + writtenTable(t)),
      );
    }
    return changes;
  }
  changes.push(appendBlock(text, [`TableGroup ${dbmlName(group)} {`, `  ${writtenTable(t)}`, "}"].join("\n")));
  return changes;
}

/** Header tokens of a group: from its first word to before the opening brace. */
function groupHeader(text: string, g: TableGroup): { toks: ReturnType<typeof tokensIn>; open: number } {
  const toks = tokensIn(text, g.src!.block);
  let depth = 0;
  for (let i = 0; i < toks.length; i++) {
    if (isSymbol(toks[i], "[")) depth++;
    else if (isSymbol(toks[i], "]")) depth--;
    else if (isSymbol(toks[i], "{") && depth === 0) return { toks: toks.slice(0, i), open: i };
  }
  return { toks, open: toks.length };
}

function editGroupColor(text: string, g: TableGroup, color: string | null): TextChange[] {
  const { toks } = groupHeader(text, g);
  const header = { from: toks[0].span.from, to: toks[toks.length - 1].span.to };
  const list = settingsSpan(text, header);
  return editSettings(text, list, header.to, new Map([["color", color === null ? null : `color: ${color}`]]));
}

function replaceGroups(
  text: string,
  schema: Schema,
  wanted: Extract<EditOp, { type: "replaceGroups" }>["groups"],
): TextChange[] {
  const byName = new Map<string, TableGroup>();
  for (const g of schema.groups) if (!byName.has(g.name)) byName.set(g.name, g);
  const continued = new Map<TableGroup, (typeof wanted)[number]>();
  for (const w of wanted) {
    for (const id of w.tables) if (!findTable(schema, id)) fail("Table not found");
    const prev = w.previousName != null ? byName.get(w.previousName) : undefined;
    if ((w.color ?? undefined) !== undefined && w.color !== (prev?.color ?? undefined)) checkColor(w.color);
    if (w.previousName != null) {
      if (!prev || continued.has(prev)) fail("Invalid inherited group");
      continued.set(prev!, w);
    }
  }
  const eol = lineEnding(text);
  const changes: TextChange[] = [];
  for (const g of schema.groups) {
    if (!g.src) continue;
    const w = continued.get(g);
    if (!w) {
      changes.push(del(wholeLineSpan(text, g.src.block)));
      continue;
    }
    const { toks } = groupHeader(text, g);
    if (w.name !== g.name && toks[1]) {
      changes.push({ from: toks[1].span.from, to: toks[1].span.to, insert: dbmlName(w.name) });
    }
    const color = w.color ?? null;
    if (color !== (g.color ?? null)) {
      changes.push(...editGroupColor(text, g, color));
    }
    const indent = memberIndent(text, schema, g);
    const wantedSet = new Set(w.tables);
    for (const id of new Set(g.tables)) {
      if (wantedSet.has(id)) continue;
      for (const s of groupMemberSpans(text, schema, id, g.src.block, true)) changes.push(del(s));
    }
    const listed = new Set(g.tables);
    const added: string[] = [];
    for (const id of w.tables) {
      if (listed.has(id)) continue;
      listed.add(id);
      added.push(indent + writtenTable(findTable(schema, id)!));
    }
    if (added.length > 0) changes.push(insertLineBefore(text, g.src.block.to - 1, added.join(eol)));
  }
  const fresh = wanted.filter((w) => w.previousName == null);
  if (fresh.length > 0) {
    const blocks = fresh.map((w) => {
      const lines = [`TableGroup ${dbmlName(w.name)}${w.color != null ? ` [color: ${w.color}]` : ""} {`];
      for (const id of w.tables) lines.push(`  ${writtenTable(findTable(schema, id)!)}`);
      if (w.note != null) lines.push(`  Note: ${quoteDbml(w.note)}`);
      lines.push("}");
      return lines.join("\n");
    });
    changes.push(appendBlock(text, blocks.join("\n\n")));
  }
  return changes;
}

// ---- table header, notes and indexes ----

/** The table header: from its first word to just before the opening brace. */
function tableHeader(t: Table): SourceSpan {
  return { from: t.src!.block.from, to: t.src!.body.from - 1 };
}

function setHeaderColor(text: string, t: Table, color: string | null): TextChange[] {
  const header = tableHeader(t);
  const toks = tokensIn(text, header);
  const list = settingsSpan(text, header);
  return editSettings(
    text,
    list,
    toks[toks.length - 1].span.to,
    new Map([["headercolor", color === null ? null : `headercolor: ${color}`]]),
  );
}

function setNote(text: string, t: Table, note: string | null): TextChange[] {
  const body = t.src!.body;
  const toks = tokensIn(text, body);
  const notes: { quoted: SourceSpan; whole: SourceSpan }[] = [];
  // Body notes are the note items outside column, index and check lines
  // (whose settings may hold notes of their own).
  const items = [...t.columns, ...t.indexes, ...t.checks].flatMap((x) => (x.src ? [x.src.line] : []));
  const inItem = (s: SourceSpan) => items.some((l) => s.from >= l.from && s.to <= l.to);
  for (let i = 0; i < toks.length; i++) {
    const tk = toks[i];
    if (tk.kind !== "word" || tk.value.toLowerCase() !== "note" || inItem(tk.span)) continue;
    const next = toks[i + 1];
    if (isSymbol(next, ":") && toks[i + 2]) {
      notes.push({ quoted: toks[i + 2].span, whole: { from: tk.span.from, to: toks[i + 2].span.to } });
      i += 2;
    } else if (isSymbol(next, "{")) {
      let j = i + 2;
      while (j < toks.length && toks[j].kind !== "string" && toks[j].kind !== "identifier") j++;
      let k = j;
      while (k < toks.length && !isSymbol(toks[k], "}")) k++;
      if (j >= toks.length || k >= toks.length) continue;
      notes.push({ quoted: toks[j].span, whole: { from: tk.span.from, to: toks[k].span.to } });
      i = k;
    }
  }
  const header = tableHeader(t);
  const headerList = settingsSpan(text, header);
  const headerNote = headerList ? settingsEntries(text, headerList).some((e) => e.key === "note") : false;
  const changes: TextChange[] = [];
  if (notes.length > 0) {
    for (const n of notes) {
      changes.push(note === null ? del(wholeLineSpan(text, n.whole)) : { ...n.quoted, insert: quoteDbml(note) });
    }
    if (headerNote) changes.push(...editSettings(text, headerList, header.to, new Map([["note", null]])));
    return changes;
  }
  if (headerNote) {
    return editSettings(
      text,
      headerList,
      header.to,
      new Map([["note", note === null ? null : `note: ${quoteDbml(note)}`]]),
    );
  }
  if (note === null) return [];
  return [insertLineBefore(text, closeBrace(t), `${columnIndent(text, t)}Note: ${quoteDbml(note)}`)];
}

function addIndex(text: string, t: Table, index: Extract<EditOp, { type: "addIndex" }>["index"]): TextChange[] {
  if (
    index.parts.length === 0 ||
    index.parts.some((p) => "column" in p && !t.columns.some((c) => c.name === p.column))
  ) {
    fail("Index column not found");
  }
  const line = printIndexLine(index);
  const indent = columnIndent(text, t);
  const block = t.src!.indexesBlock;
  if (block) {
    const idxIndent = t.indexes.some((i) => i.src)
      ? indentOf(
          text,
          t.indexes.flatMap((i) => (i.src ? [i.src.line] : [])),
        )
      : indent + indent;
    return [insertLineBefore(text, block.to - 1, idxIndent + line)];
  }
  const eol = lineEnding(text);
  return [
    insertLineBefore(text, closeBrace(t), [`${indent}indexes {`, `${indent}${indent}${line}`, `${indent}}`].join(eol)),
  ];
}
