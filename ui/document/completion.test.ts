import { EditorState } from "@codemirror/state";
import { CompletionContext } from "@codemirror/autocomplete";
import { afterEach, describe, expect, it } from "vitest";
import { parseSidecar } from "../dbml/sidecar";
import { completionContext, completionTypes, dbmlCompletions } from "./completion";
import { useDocumentStore } from "./documentStore";

const SCHEMA = `Project shop {
  database_type: 'MySQL'
}

Enum status {
  active
  "on hold"
  "it's"
}

Table users as U {
  id int [pk]
  email varchar
}

Table billing.invoices {
  id int
}

Table billing.payments {
  id int
  amount decimal
}

TableGroup core {
  users
}
`;

/** Offers completions for the text with "|" marking the cursor, against SCHEMA as the last valid schema. */
function complete(marked: string, explicit = false): { from: number; labels: string[] } | null {
  const cursor = marked.indexOf("|");
  const doc = marked.slice(0, cursor) + marked.slice(cursor + 1);
  const result = dbmlCompletions(new CompletionContext(EditorState.create({ doc }), cursor, explicit));
  if (result === null) return null;
  return { from: result.from, labels: result.options.map((o) => o.label) };
}

const statusValues = ["'active'", "'on hold'", "'it\\'s'"];
const columnSettings = ["pk", "not null", "null", "unique", "increment", "default:", "ref:", "note:", "check:"];

describe("DBML completion", () => {
  useDocumentStore.getState().load(null, SCHEMA, parseSidecar(null));
  afterEach(() => useDocumentStore.getState().load(null, SCHEMA, parseSidecar(null)));

  it.each<[string, string, string[] | null]>([
    ["an empty line at the top level", "Table a {\n  id int\n}\n|", ["Table", "Project", "Enum", "TableGroup", "Ref"]],
    ["a word being typed at the top level", "Tab|", ["Table", "Project", "Enum", "TableGroup", "Ref"]],
    [
      "after a column name and a blank: the project's types, then the enums",
      "Table a {\n  id |",
      [...completionTypes.mysql, "status"],
    ],
    ["a type being typed", "Table a {\n  id var|", [...completionTypes.mysql, "status"]],
    ["a quoted column's type being typed", 'Table a {\n  "order" in|', [...completionTypes.mysql, "status"]],
    ["after a type and a blank", "Table a {\n  id int |", null],
    ["a type typed out in full", "Table a {\n  id varchar|", null],
    ["a word after the type", "Table a {\n  id varchar n|", null],
    ["after a closed settings list", "Table a {\n  name text [not null]|", null],
    ["after a closed settings list and a blank", "Table a {\n  name text [not null] |", null],
    ["a column name being typed", "Table a {\n  i|", null],
    ["the indexes line of a table", "Table a {\n  indexes |", null],
    ["the Note line of a table", "Table a {\n  Note |", null],
    ["inside an enum", "Enum e {\n  a|", null],
    ["inside a column's settings", "Table a {\n  id int [|", columnSettings],
    ["after an earlier column setting", "Table a {\n  id int [pk, n|", columnSettings],
    ["after default:", "Table a {\n  id int [default: |", ["null", "true", "false", ...statusValues]],
    [
      "a default over a line break inside the list",
      "Table a {\n  id int [\n    pk,\n    default: |",
      ["null", "true", "false", ...statusValues],
    ],
    ["after note: (no values)", "Table a {\n  id int [note: |", null],
    ["a table header's settings", "Table a [|", ["headercolor:", "color:", "note:"]],
    ["a group header's settings", "TableGroup g [|", ["headercolor:", "color:", "note:"]],
    ["index settings", "Table a {\n  id int\n  indexes {\n    id [|", ["pk", "unique", "name:", "type:", "note:"]],
    [
      "after the index setting type: (MySQL writes BTREE alone)",
      "Table a {\n  id int\n  indexes {\n    id [type: |",
      ["btree"],
    ],
    ["a group member", "TableGroup g {\n  |", ["users", "billing.invoices", "billing.payments"]],
    ["after ref: >", "Table a {\n  uid int [ref: > |", ["users", "billing.invoices", "billing.payments"]],
    ["after ref: > users.", "Table a {\n  uid int [ref: > users.|", ["id", "email"]],
    ["after the many-to-many operator and an alias", "Table a {\n  uid int [ref: <> U.e|", ["id", "email"]],
    ["after ref: > with a schema and a dot", "Table a {\n  uid int [ref: > billing.|", ["invoices", "payments"]],
    ["after a schema-qualified table and a dot", "Table a {\n  uid int [ref: - billing.payments.|", ["id", "amount"]],
    ["inside an unterminated string", "Table a {\n  id int [note: 'abc|", null],
    ["right after a closing quote", "Table a {\n  id int [note: 'abc'|", null],
    ["right after a closing backtick", "Table a {\n  id int [default: `now()`|", null],
    ["after a comment on the same line", "Table a {\n  id int // the key |", null],
    ["after a comment at the very start", "// only a comment |", null],
  ])("%s", (_name, marked, labels) => {
    expect(complete(marked)?.labels ?? null).toEqual(labels);
  });

  it("offers block keywords unasked only at the start of a line", () => {
    const keywords = ["Table", "Project", "Enum", "TableGroup", "Ref"];
    expect(complete("  Ta|")?.labels).toEqual(keywords);
    expect(complete("Table a {\n  id int\n}|")).toBeNull();
    expect(complete("Table a |")).toBeNull();
    expect(complete("Table a {\n  id int\n}|", true)?.labels).toEqual(keywords);
  });

  it("starts the completion at the word being typed", () => {
    expect(complete("Table a {\n  id var|")?.from).toBe("Table a {\n  id ".length);
    expect(complete("Table a {\n  uid int [ref: > users.em|")?.from).toBe("Table a {\n  uid int [ref: > users.".length);
    expect(complete("Table a {\n  id |")?.from).toBe("Table a {\n  id ".length);
  });

  it("reports the kind, scope and setting of the context", () => {
    const at = (marked: string) => completionContext(marked.replace("|", ""), marked.indexOf("|"));
    expect(at("Table a {\n  id int [default: |")).toMatchObject({ kind: "value", scope: "column", setting: "default" });
    expect(at("Table a {\n  indexes {\n    id [ty|")).toMatchObject({ kind: "setting", scope: "indexes" });
    expect(at("Project p [|")).toMatchObject({ kind: "setting", scope: "table" });
    expect(at("Table a {\n  x int [ref: > billing.payments.|")).toMatchObject({
      kind: "column",
      table: "billing.payments",
    });
    expect(at("Table a {\n  id int\n}\n\nTable b {\n  |")).toBeNull();
  });

  it("offers the PostgreSQL types when the document names no dialect, without duplicates", () => {
    useDocumentStore.getState().load(null, "Enum text {\n  a\n}\n", parseSidecar(null));
    expect(complete("Table a {\n  id |")?.labels).toEqual(completionTypes.postgres);
  });

  it.each([
    ["no dialect (PostgreSQL)", "", ["btree", "hash", "gist", "spgist", "gin", "brin"]],
    ["SQLite, which names no index method", "Project p {\n  database_type: 'SQLite'\n}\n", null],
  ])("offers the index methods the document's engine writes: %s", (_name, project, labels) => {
    useDocumentStore.getState().load(null, `${project}Table a {\n  id int\n}\n`, parseSidecar(null));
    expect(complete("Table a {\n  id int\n  indexes {\n    id [type: |")?.labels ?? null).toEqual(labels);
  });

  it("keeps the open list filtering over names with digits, underscores and dollar signs only", () => {
    const doc = "Table a {\n  id ";
    const result = dbmlCompletions(new CompletionContext(EditorState.create({ doc }), doc.length, false))!;
    const validFor = result.validFor as (word: string) => boolean;
    expect(["", "var", "int_4$", "日付"].every((t) => validFor(t))).toBe(true);
    expect(["a b", "a(", "a."].some((t) => validFor(t))).toBe(false);
    // Typed out in full, a type ends the list.
    expect(validFor("varchar")).toBe(false);
  });
});
