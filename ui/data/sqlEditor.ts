// The data tab's SQL editor: CodeMirror with the SQL language of the chosen
// engine and completion of the document's tables and columns.
import { autocompletion, closeCompletion, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { MySQL, PostgreSQL, SQLite, StandardSQL, sql, type SQLDialect, type SQLNamespace } from "@codemirror/lang-sql";
import { Compartment, EditorState } from "@codemirror/state";
import { EditorView, drawSelection, keymap, lineNumbers } from "@codemirror/view";
import { tags } from "@lezer/highlight";
import type { Kind } from "../connections/profiles";
import type { Schema } from "../dbml";

export const sqlHighlightStyle = HighlightStyle.define([
  { tag: [tags.keyword, tags.operatorKeyword], color: "var(--keyword)" },
  { tag: [tags.string, tags.special(tags.string)], color: "var(--string)" },
  { tag: [tags.number, tags.bool, tags.null], color: "var(--accent)" },
  { tag: [tags.comment, tags.lineComment, tags.blockComment], color: "var(--muted)", fontStyle: "italic" },
]);

type Namespace = Record<string, SQLNamespace>;

/**
 * Tables under their schema (table name to column names), tables without a
 * schema under their own name. A later entry of the same name replaces an
 * earlier one of the other form.
 */
export function sqlCompletionSchema(schema: Schema): Namespace {
  const out: Namespace = {};
  for (const table of schema.tables) {
    const columns = table.columns.map((c) => c.name);
    if (table.schema === null) {
      out[table.name] = columns;
      continue;
    }
    const held = Object.prototype.hasOwnProperty.call(out, table.schema) ? out[table.schema] : undefined;
    const tables: Namespace = held !== undefined && !Array.isArray(held) ? (held as Namespace) : {};
    tables[table.name] = columns;
    out[table.schema] = tables;
  }
  return out;
}

const dialects: Record<Kind, SQLDialect> = { postgres: PostgreSQL, mysql: MySQL, sqlite: SQLite };

export interface SqlEditor {
  /** The engine's dialect and the schema's names for completion. */
  setLanguage(kind: Kind, schema: Schema): void;
  destroy(): void;
}

/**
 * An editor on `doc` inside `parent`; `onText` gets the whole text after each
 * change, `onRun` is Mod-Enter.
 */
export function createSqlEditor(
  parent: HTMLElement,
  doc: string,
  onText: (text: string) => void,
  onRun: () => void,
): SqlEditor {
  const language = new Compartment();
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc,
      extensions: [
        lineNumbers(),
        drawSelection(),
        history(),
        syntaxHighlighting(sqlHighlightStyle),
        language.of(sql({ dialect: StandardSQL })),
        autocompletion(),
        keymap.of([
          {
            key: "Mod-Enter",
            // The query runs from here with the focus kept: an open completion
            // list would stay over the tab's buttons and the result.
            run: (target) => {
              closeCompletion(target);
              onRun();
              return true;
            },
          },
          ...completionKeymap,
          ...historyKeymap,
          ...defaultKeymap,
        ]),
        EditorView.contentAttributes.of({ "aria-label": "SQL エディタ" }),
        EditorView.updateListener.of((update) => {
          if (update.docChanged) onText(update.state.doc.toString());
        }),
      ],
    }),
  });
  return {
    setLanguage(kind, schema) {
      view.dispatch({
        effects: language.reconfigure(sql({ dialect: dialects[kind], schema: sqlCompletionSchema(schema) })),
      });
    },
    destroy: () => view.destroy(),
  };
}
