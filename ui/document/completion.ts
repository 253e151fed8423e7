// Completion for the DBML editor. The context is read from the tokens before
// the cursor alone, so it works while the text does not parse; the names
// offered come from the last schema that did.

import type { CompletionContext, CompletionResult } from "@codemirror/autocomplete";
import { indexMethods, lexStream, type DbmlToken, type Dialect, type Schema } from "../dbml";
import { K_EXPRESSION, K_INVALID, K_NEWLINE, K_STRING, K_SYMBOL, K_WORD } from "../dbml/lexer";
import { documentDialect, useDocumentStore } from "./documentStore";

export const completionTypes: Readonly<Record<Dialect, readonly string[]>> = {
  postgres: [
    "integer",
    "bigint",
    "smallint",
    "serial",
    "bigserial",
    "varchar",
    "text",
    "boolean",
    "numeric",
    "real",
    "double precision",
    "date",
    "timestamp",
    "timestamptz",
    "uuid",
    "json",
    "jsonb",
    "bytea",
  ],
  mysql: [
    "int",
    "bigint",
    "smallint",
    "tinyint",
    "varchar",
    "char",
    "text",
    "boolean",
    "decimal",
    "float",
    "double",
    "date",
    "datetime",
    "timestamp",
    "json",
    "blob",
  ],
  sqlite: ["integer", "text", "real", "blob", "numeric"],
  mssql: [
    "int",
    "bigint",
    "smallint",
    "tinyint",
    "varchar",
    "nvarchar",
    "char",
    "nchar",
    "bit",
    "decimal",
    "float",
    "date",
    "datetime2",
    "uniqueidentifier",
    "varbinary",
  ],
};

export type CompletionKind = "top" | "type" | "setting" | "value" | "group" | "table" | "column";

export interface DbmlCompletionContext {
  kind: CompletionKind;
  /** Where the word being completed starts. */
  from: number;
  /** For "setting" and "value": "column", "table" or the enclosing block's word. */
  scope?: string;
  /** For "value": the setting's name in lower case. */
  setting?: string;
  /** For "column": the table (or schema) named before the last dot. */
  table?: string;
}

/** A run of these characters is the word being completed; the open list keeps filtering over it. */
const WORD_TAIL = /[\p{L}\p{N}_$]*$/u;
const VALID_FOR = /^[\p{L}\p{N}_$]*$/u;
/** What may stand between the last token and the cursor (anything else is a comment). */
const BLANKS = /^[ \t\r\uFEFF]*$/;
const RELATION_OPERATORS = new Set(["<", ">", "-", "<>"]);
const NOT_A_COLUMN = new Set(["indexes", "checks", "Note"]);

const isSymbol = (t: DbmlToken | undefined, value: string) =>
  t !== undefined && t.kind === "symbol" && t.value === value;

export function completionContext(text: string, cursor: number): DbmlCompletionContext | null {
  const before = text.slice(0, cursor);
  // The compact token form: this runs over everything before the cursor after each typed letter.
  const { stream } = lexStream(before);
  const count = stream.count - 1; // without the end of text
  if (count > 0) {
    const kind = stream.kind[count - 1];
    if (kind === K_INVALID) return null;
    if ((kind === K_STRING || kind === K_EXPRESSION) && stream.end(count - 1) === cursor) return null;
  }
  if (!BLANKS.test(before.slice(count > 0 ? stream.end(count - 1) : 0))) return null;
  const from = cursor - WORD_TAIL.exec(before)![0].length;

  const blocks: string[] = [];
  const current: number[] = []; // token indices of the current statement
  let firstWord = -1;
  let bracket = -1; // position in `current` of an unclosed "["
  const newStatement = () => {
    current.length = 0;
    firstWord = -1;
    bracket = -1;
  };
  for (let i = 0; i < count; i++) {
    const kind = stream.kind[i];
    const value = kind === K_SYMBOL ? stream.value(i) : "";
    if (value === "{") {
      blocks.push(firstWord >= 0 ? stream.value(firstWord).toLowerCase() : "");
      newStatement();
    } else if (value === "}") {
      blocks.pop();
      newStatement();
    } else if (kind === K_NEWLINE) {
      if (bracket < 0) newStatement();
    } else {
      if (value === "[") bracket = current.length;
      else if (value === "]") bracket = -1;
      if (firstWord < 0 && kind === K_WORD) firstWord = i;
      current.push(i);
    }
  }
  const statement = current.map((i) => stream.token(i));
  const block = blocks.length > 0 ? blocks[blocks.length - 1] : null;

  if (bracket >= 0) {
    const list = statement.slice(bracket + 1);
    let comma = -1;
    list.forEach((t, i) => {
      if (isSymbol(t, ",")) comma = i;
    });
    const entry = list.slice(comma + 1);
    const setting = entry.length > 0 ? entry[0].value.toLowerCase() : "";
    const colon = entry.findIndex((t) => isSymbol(t, ":"));
    if (setting === "ref" && colon >= 0) {
      const target = entry.slice(colon + 1).filter((t) => !(t.kind === "symbol" && RELATION_OPERATORS.has(t.value)));
      let dot = -1;
      target.forEach((t, i) => {
        if (isSymbol(t, ".")) dot = i;
      });
      if (dot >= 0) {
        return {
          kind: "column",
          from,
          table: target
            .slice(0, dot)
            .map((t) => t.value)
            .join(""),
        };
      }
      return { kind: "table", from };
    }
    const scope = block === null ? "table" : block === "table" ? "column" : block;
    return colon >= 0 ? { kind: "value", from, scope, setting } : { kind: "setting", from, scope };
  }
  if (block === "tablegroup") return { kind: "group", from };
  if (block === "table") {
    // A type follows the column name alone. Once it is written (or settings
    // follow) there is nothing to offer: a list there would take the Enter
    // meant to end the line.
    const last = statement[statement.length - 1];
    const written = last && from < cursor && last.span.to === cursor ? statement.slice(0, -1) : statement;
    const first = written[0];
    if (written.length === 1 && first.span.to < cursor && !NOT_A_COLUMN.has(first.value)) return { kind: "type", from };
    return null;
  }
  if (block !== null) return null;
  return { kind: "top", from };
}

function quoteEnumValue(value: string): string {
  return `'${value.replace(/\\/g, "\\\\").replace(/'/g, "\\'")}'`;
}

/** The option labels for a context, duplicates removed (first kept). */
export function completionLabels(context: DbmlCompletionContext, schema: Schema): string[] {
  let labels: string[];
  switch (context.kind) {
    case "top":
      labels = ["Table", "Project", "Enum", "TableGroup", "Ref"];
      break;
    case "type":
      labels = [...completionTypes[documentDialect(schema)], ...schema.enums.map((e) => e.id)];
      break;
    case "setting":
      labels =
        context.scope === "indexes"
          ? ["pk", "unique", "name:", "type:", "note:"]
          : context.scope === "column"
            ? ["pk", "not null", "null", "unique", "increment", "default:", "ref:", "note:", "check:"]
            : ["headercolor:", "color:", "note:"];
      break;
    case "value":
      labels =
        context.setting === "default"
          ? ["null", "true", "false", ...schema.enums.flatMap((e) => e.values.map((v) => quoteEnumValue(v.name)))]
          : context.setting === "type"
            ? // Only the methods the document's engine writes: MySQL's CREATE leaves HASH out, SQLite has none.
              [...indexMethods[documentDialect(schema)]]
            : [];
      break;
    case "group":
    case "table":
      labels = schema.tables.map((t) => t.id);
      break;
    case "column": {
      const table = schema.tables.find(
        (t) => t.id === context.table || (t.alias !== undefined && t.alias === context.table),
      );
      labels = table
        ? table.columns.map((c) => c.name)
        : schema.tables.filter((t) => t.schema === context.table).map((t) => t.name);
      break;
    }
  }
  return [...new Set(labels)];
}

/** The editor's only completion source. */
export function dbmlCompletions(request: CompletionContext): CompletionResult | null {
  // Only the text before the cursor matters; slicing spares copying the rest.
  const context = completionContext(request.state.sliceDoc(0, request.pos), request.pos);
  if (!context) return null;
  // Block keywords start a line. Offered unasked after a closing brace, the
  // first of them would take the Enter meant to end that line.
  if (context.kind === "top" && !request.explicit) {
    const line = request.state.doc.lineAt(context.from);
    if (!BLANKS.test(line.text.slice(0, context.from - line.from))) return null;
  }
  const labels = completionLabels(context, useDocumentStore.getState().lastGoodSchema);
  if (labels.length === 0) return null;
  // A type typed out in full closes the list, so Enter after it starts a new line.
  const finished = (word: string) => context.kind === "type" && labels.includes(word);
  if (finished(request.state.sliceDoc(context.from, request.pos))) return null;
  return {
    from: context.from,
    options: labels.map((label) => ({ label })),
    validFor: (word: string) => VALID_FOR.test(word) && !finished(word),
  };
}
