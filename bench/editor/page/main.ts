// The source editor alone on a page, bound to the document store, driven by
// the benchmark through `window.bench`. Each keydown is timed from the event's
// own time stamp to the end of the frame that shows its effect.

import "../../../ui/styles.css";
import { EditorState } from "@codemirror/state";
import { defaultKeymap } from "@codemirror/commands";
import { EditorView, drawSelection, keymap, lineNumbers } from "@codemirror/view";
import { parseSidecar } from "../../../ui/dbml/sidecar";
import { useDocumentStore } from "../../../ui/document/documentStore";
import { createDbmlEditor } from "../../../ui/document/sourceEditor";
import { useTabsStore } from "../../../ui/document/tabsStore";

const TABLE_LINES = 10;

/** A document of exactly `lines` lines: tables of eight columns with references, notes and defaults, a blank line between. */
function documentOf(lines: number): string {
  const out: string[] = [];
  let t = 0;
  while (out.length + TABLE_LINES <= lines) {
    const ref = t > 0 ? ` [ref: > t${t - 1}.id]` : "";
    out.push(
      `Table t${t} [headercolor: #4779ad] {`,
      "  id integer [pk, increment]",
      `  name varchar(255) [not null, note: 'the name of ${t}']`,
      "  email varchar(255) [unique]",
      `  parent_id integer${ref}`,
      "  total decimal(10,2) [default: 0]",
      "  active boolean [not null, default: true]",
      "  created_at timestamp [default: `now()`]",
      "  payload jsonb",
      "}",
    );
    if (out.length < lines) out.push("");
    t++;
  }
  while (out.length < lines) out.push("// filler");
  return out.join("\n") + "\n";
}

const samples: number[] = [];
window.addEventListener(
  "keydown",
  (event) => {
    const start = event.timeStamp;
    requestAnimationFrame(() => {
      // A message posted from the frame's callbacks is handled after that frame has been rendered.
      const channel = new MessageChannel();
      channel.port1.onmessage = () => samples.push(performance.now() - start);
      channel.port2.postMessage(null);
    });
  },
  true,
);

let view: EditorView | null = null;
let plain: EditorView | null = null;

const bench = {
  open(lines: number) {
    const text = documentOf(lines);
    useTabsStore.getState().open("/bench/doc.dbml", text, parseSidecar(null));
    if (!view) {
      createDbmlEditor(document.querySelector<HTMLElement>(".editor")!);
      view = EditorView.findFromDOM(document.querySelector<HTMLElement>(".cm-editor")!)!;
    }
    return { lines: view.state.doc.lines - 1, tables: useDocumentStore.getState().lastGoodSchema.tables.length };
  },
  /**
   * The reference: the same document in a bare code editor (line numbers,
   * drawn selection and the default keys only), bound to nothing, in place of
   * the DBML editor.
   */
  openPlain(lines: number) {
    const host = document.querySelector<HTMLElement>(".editor")!;
    host.style.display = "none";
    const parent = document.createElement("div");
    parent.className = "editor";
    parent.style.cssText = "width: 900px; height: 900px";
    document.body.append(parent);
    plain = new EditorView({
      parent,
      state: EditorState.create({
        doc: documentOf(lines),
        extensions: [lineNumbers(), drawSelection(), keymap.of(defaultKeymap)],
      }),
    });
  },
  /** Puts the cursor at the end of a column name on the given line, in the middle of the view. */
  place(line: number) {
    const target = plain ?? view!;
    const at = target.state.doc.line(line);
    const pos = at.from + at.text.indexOf(" ", 2);
    target.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: "center" }) });
    target.focus();
    return target.state.sliceDoc(at.from, pos);
  },
  count: () => samples.length,
  take: () => samples.splice(0),
  storeLength: () => useDocumentStore.getState().text.length,
  editorLength: () => view!.state.doc.length,
  /** The parse and lint that follow a pause in typing. */
  parse() {
    const start = performance.now();
    useDocumentStore.getState().parseText();
    return performance.now() - start;
  },
};

(window as unknown as { bench: typeof bench }).bench = bench;
