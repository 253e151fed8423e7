// The JSON file beside a DBML document: diagram positions, saved views, lint
// settings and design-document settings. Written in a fixed layout (one table
// per line, keys sorted, coordinates on the 8-pixel grid) so that it diffs well.

import type { Diagnostic } from "./model";

export type Position = [number, number];

/**
 * A map keyed by table ids or view names. Always a null-prototype object, so
 * that a table named "__proto__" or "constructor" is an ordinary key.
 */
export type IdMap<T> = Record<string, T>;

export type Naming = "off" | "snake_case" | "camelCase";

export interface LintSettings {
  naming: Naming;
  disable: string[];
  /** Other keys read from a file stay in memory but are not written back. */
  [key: string]: unknown;
}

export interface Revision {
  version: string;
  date: string;
  author: string;
  summary: string;
}

export interface AutoExportTarget {
  format: "html" | "xlsx";
  /** Relative to the folder of the DBML file. */
  path: string;
}

export interface DocSettings {
  title?: string;
  system?: string;
  author?: string;
  version?: string;
  docNumber?: string;
  revisions?: Revision[];
  autoExport?: AutoExportTarget[];
  [key: string]: unknown;
}

export interface Sidecar {
  version: 1;
  tables: IdMap<Position>;
  views: IdMap<string[]>;
  lint: LintSettings;
  doc?: DocSettings;
}

export function idMap<T>(entries: Iterable<readonly [string, T]> = []): IdMap<T> {
  const map: IdMap<T> = Object.create(null);
  for (const [key, value] of entries) map[key] = value;
  return map;
}

export function hasKey(map: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(map, key);
}

/** Nearest multiple of 8, halves upwards, never negative zero. */
export function snapToGrid(value: number): number {
  return Math.round(value / 8) * 8 + 0;
}

export function defaultSidecar(): Sidecar {
  return { version: 1, tables: idMap(), views: idMap(), lint: { naming: "off", disable: [] } };
}

const NAMINGS: readonly string[] = ["off", "snake_case", "camelCase"];
const DOC_STRINGS = ["title", "system", "author", "version", "docNumber"] as const;
const REVISION_KEYS = ["version", "date", "author", "summary"] as const;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isPosition(value: unknown): value is Position {
  return Array.isArray(value) && value.length === 2 && value.every((v) => typeof v === "number" && Number.isFinite(v));
}

function isStringList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((v) => typeof v === "string");
}

function isRevision(value: unknown): value is Revision {
  return isRecord(value) && REVISION_KEYS.every((k) => typeof value[k] === "string");
}

function isAutoExport(value: unknown): value is AutoExportTarget {
  return isRecord(value) && (value.format === "html" || value.format === "xlsx") && typeof value.path === "string";
}

function docIsValid(doc: unknown): doc is DocSettings {
  if (!isRecord(doc)) return false;
  if (DOC_STRINGS.some((k) => hasKey(doc, k) && typeof doc[k] !== "string")) return false;
  if (hasKey(doc, "revisions") && !(Array.isArray(doc.revisions) && doc.revisions.every(isRevision))) return false;
  if (hasKey(doc, "autoExport") && !(Array.isArray(doc.autoExport) && doc.autoExport.every(isAutoExport))) return false;
  return true;
}

/** Reads a sidecar file's text, or null when there is none; throws when it is not a valid sidecar. */
export function parseSidecar(text: string | null): Sidecar {
  const value: unknown = text === null ? {} : JSON.parse(text);
  if (!isRecord(value)) throw new Error("Invalid sidecar");
  if (hasKey(value, "version") && value.version !== 1) throw new Error("Unsupported sidecar version");
  const tables = value.tables ?? {};
  const views = value.views ?? {};
  const lint: LintSettings = { naming: "off", disable: [], ...(isRecord(value.lint) ? value.lint : {}) };
  if (!isRecord(tables) || !Object.values(tables).every(isPosition)) throw new Error("Invalid sidecar");
  if (!isRecord(views) || !Object.values(views).every(isStringList)) throw new Error("Invalid sidecar");
  if (!NAMINGS.includes(lint.naming) || !isStringList(lint.disable)) throw new Error("Invalid sidecar");
  if (hasKey(value, "doc") && !docIsValid(value.doc)) throw new Error("Invalid sidecar doc");
  const sidecar: Sidecar = {
    version: 1,
    tables: idMap(Object.entries(tables as IdMap<Position>).map(([id, [x, y]]) => [id, [x, y]] as const)),
    views: idMap(Object.entries(views as IdMap<string[]>).map(([name, ids]) => [name, [...ids]] as const)),
    lint: { ...lint, disable: [...lint.disable] },
  };
  if (hasKey(value, "doc")) sidecar.doc = value.doc as DocSettings;
  return sidecar;
}

function compareUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * The sidecar's text. Only positions of the given ids are written, so the
 * caller decides whether positions of tables missing from the text survive.
 */
export function serializeSidecar(sidecar: Sidecar, ids: Iterable<string>): string {
  const wanted = new Set(ids);
  const lines: string[] = [];
  for (const id of [...wanted].sort(compareUnits)) {
    if (!hasKey(sidecar.tables, id)) continue;
    const [x, y] = sidecar.tables[id];
    // A position that is no number would make the file unreadable; leave it out.
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
    lines.push(`    ${JSON.stringify(id)}: [${snapToGrid(x)},${snapToGrid(y)}]`);
  }
  const views = Object.keys(sidecar.views)
    .sort(compareUnits)
    .map((name) => `${JSON.stringify(name)}:${JSON.stringify(sidecar.views[name])}`);
  let text = "{";
  if (sidecar.doc !== undefined) text += `\n  "doc": ${JSON.stringify(sidecar.doc)},`;
  text += `\n  "lint": ${JSON.stringify({ disable: sidecar.lint.disable, naming: sidecar.lint.naming })},`;
  text += `\n  "tables": {`;
  if (lines.length > 0) text += `\n${lines.join(",\n")}\n  `;
  text += "},";
  text += `\n  "version": 1,`;
  text += `\n  "views": {${views.join(",")}}`;
  text += "\n}\n";
  return text;
}

export const SIDECAR_DIAGNOSTIC = "SIDECAR_DROPPED";

export interface CheckedSidecar {
  sidecar: Sidecar;
  /** One warning per part that did not fit and was left out. */
  problems: Diagnostic[];
}

/**
 * Adopts a sidecar value that comes from outside the document (an AI
 * proposal): a deep copy of the parts that fit, each part that does not fit
 * dropped with a warning instead of being trusted.
 */
export function checkSidecar(value: unknown): CheckedSidecar {
  const problems: Diagnostic[] = [];
  const drop = (what: string, why: string) =>
    problems.push({ code: SIDECAR_DIAGNOSTIC, severity: "warning", message: `Sidecar ${what} was dropped: ${why}` });
  let data: unknown;
  try {
    // Plain data only: functions, cycles and class instances do not survive.
    data = JSON.parse(JSON.stringify(value ?? {}));
  } catch (error) {
    drop("content", error instanceof Error ? error.message : String(error));
    return { sidecar: defaultSidecar(), problems };
  }
  const sidecar = defaultSidecar();
  if (!isRecord(data)) {
    drop("content", "not an object");
    return { sidecar, problems };
  }
  if (hasKey(data, "version") && data.version !== 1) drop("version", "only version 1 is supported");
  if (data.tables != null && !isRecord(data.tables)) drop("tables", "not an object");
  else
    for (const [id, position] of Object.entries(data.tables ?? {})) {
      if (isPosition(position)) sidecar.tables[id] = [position[0], position[1]];
      else drop(`position of ${JSON.stringify(id)}`, "not two finite numbers");
    }
  if (data.views != null && !isRecord(data.views)) drop("views", "not an object");
  else
    for (const [name, ids] of Object.entries(data.views ?? {})) {
      if (isStringList(ids)) sidecar.views[name] = ids;
      else drop(`view ${JSON.stringify(name)}`, "not a list of table ids");
    }
  if (isRecord(data.lint)) {
    const { naming, disable, ...rest } = data.lint;
    sidecar.lint = { ...rest, naming: "off", disable: [] };
    if (naming !== undefined) {
      if (typeof naming === "string" && NAMINGS.includes(naming)) sidecar.lint.naming = naming as Naming;
      else drop("lint naming", "not off, snake_case or camelCase");
    }
    if (disable !== undefined) {
      if (isStringList(disable)) sidecar.lint.disable = disable;
      else drop("lint disable list", "not a list of codes");
    }
  }
  if (hasKey(data, "doc")) {
    if (!isRecord(data.doc)) drop("doc", "not an object");
    else {
      const doc: DocSettings = { ...data.doc };
      for (const key of DOC_STRINGS)
        if (hasKey(doc, key) && typeof doc[key] !== "string") {
          delete doc[key];
          drop(`doc ${key}`, "not a string");
        }
      if (hasKey(doc, "revisions")) {
        const list: unknown = doc.revisions;
        const kept = Array.isArray(list) ? list.filter(isRevision) : [];
        if (!Array.isArray(list) || kept.length < list.length) drop("doc revisions", "entries without four strings");
        doc.revisions = kept;
      }
      if (hasKey(doc, "autoExport")) {
        const list: unknown = doc.autoExport;
        const kept = Array.isArray(list) ? list.filter(isAutoExport) : [];
        if (!Array.isArray(list) || kept.length < list.length)
          drop("doc autoExport", "entries without an html or xlsx format and a path");
        doc.autoExport = kept;
      }
      sidecar.doc = doc;
    }
  }
  return { sidecar, problems };
}
