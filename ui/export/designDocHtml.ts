// The HTML design document: one self-contained page of the design-document
// model with its own stylesheet, its pictures and a small script. Every text
// from the document is escaped; notes pass the Markdown renderer; pictures
// travel percent-encoded and are rebuilt by the page's allow-list copier.

import type { Diagnostic, Schema } from "../dbml";
import type { Sidecar } from "../dbml/sidecar";
import { renderDiagramSvg } from "../document/picture/svg";
import {
  buildDesignDoc,
  COVER_HEADINGS,
  coverRows,
  endpointLabel,
  NO_REVISIONS,
  REVISION_HEADINGS,
  type DesignDoc,
  type Relation,
  type RelationEndpoint,
} from "./designDoc";
import { docPageScript } from "./docPageScript";
import { escapeHtml, renderMarkdown, wellFormed } from "../views/markdown";

export interface DesignDocHtmlOptions {
  /** The whole diagram as SVG text. */
  erSvg?: string;
  /** Table-group name to the SVG text of that group's diagram. */
  groupSvgs?: Record<string, string>;
}

export const pagePolicy =
  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'";

const encode = (text: string) => encodeURIComponent(wellFormed(text));

export function tableAnchor(id: string): string {
  return `table-${encode(id)}`;
}

export function tableLink(id: string, text: string = id): string {
  return `<a href="#${escapeHtml(encode(tableAnchor(id)))}" data-table="${escapeHtml(id)}">${escapeHtml(text)}</a>`;
}

function endpointLink(endpoint: RelationEndpoint): string {
  return tableLink(endpoint.table, endpointLabel(endpoint));
}

function note(text: string): string {
  return `<div class="note">${renderMarkdown(text)}</div>`;
}

function htmlTable(headers: string[], rows: string[][]): string {
  const head = headers.map((h) => `<th scope="col">${escapeHtml(h)}</th>`).join("");
  const body = rows.map((cells) => `<tr>${cells.map((c) => `<td>${c}</td>`).join("")}</tr>`).join("\n");
  return `<div class="grid"><table><thead><tr>${head}</tr></thead><tbody>\n${body}\n</tbody></table></div>`;
}

function relationsTable(relations: Relation[]): string {
  return htmlTable(
    ["名前", "参照元", "参照先", "カーディナリティ", "ON DELETE", "ON UPDATE"],
    relations.map((r) => [
      escapeHtml(r.name),
      endpointLink(r.from),
      endpointLink(r.to),
      escapeHtml(r.cardinality),
      escapeHtml(r.onDelete),
      escapeHtml(r.onUpdate),
    ]),
  );
}

function diagramBlock(svg: string | undefined): string {
  return svg === undefined
    ? "<p>図は添付されていません。</p>"
    : `<div class="diagram" data-svg="${escapeHtml(encode(svg))}"></div>`;
}

const mark = (flag: boolean) => (flag ? "✓" : "");
const firstLine = (text: string) => text.split(/\r?\n/)[0] ?? "";

const stylesheet = `
:root { color-scheme: light dark; --bg: #fff; --text: #202a35; --muted: #eef2f6; --line: #cad2dd; --link: #1557b0; }
@media (prefers-color-scheme: dark) { :root { --bg: #171c24; --text: #e2e8f0; --muted: #242e3b; --line: #465568; --link: #92bfff; } }
* { box-sizing: border-box; }
[hidden] { display: none !important; }
body { margin: 0; background: var(--bg); color: var(--text); font: 14px/1.6 system-ui, -apple-system, "Segoe UI", sans-serif; }
a { color: var(--link); }
nav { position: fixed; top: 0; left: 0; bottom: 0; width: 260px; padding: 20px; overflow-y: auto; background: var(--muted); border-right: 1px solid var(--line); }
nav h2 { margin-top: 0; font-size: 16px; }
nav h3 { font-size: 13px; margin: 16px 0 4px; }
nav ul { list-style: none; margin: 0; padding: 0; }
nav li { margin: 2px 0; overflow-wrap: anywhere; }
nav input[type="search"] { width: 100%; margin: 4px 0 12px; padding: 4px 6px; font: inherit; }
main { margin-left: 280px; padding: 28px; max-width: 1600px; }
section { margin-bottom: 36px; scroll-margin-top: 20px; }
h1 { font-size: 28px; }
h2 { border-bottom: 2px solid var(--line); padding-bottom: 4px; }
:target { outline: 2px solid var(--link); }
.grid { overflow-x: auto; }
table { width: 100%; border-collapse: collapse; }
th, td { border: 1px solid var(--line); padding: 8px; vertical-align: top; text-align: left; white-space: pre-wrap; }
th { background: var(--muted); }
.note { white-space: normal; overflow-wrap: anywhere; }
.note h1 { font-size: 1.6em; margin: 0.3em 0; border: 0; }
.note h2 { font-size: 1.4em; margin: 0.3em 0; border: 0; }
.note h3 { font-size: 1.2em; margin: 0.3em 0; border: 0; }
.note :is(p, ul, ol, pre, blockquote, table) { margin: 0.6em 0; }
td .note :is(p, ul, ol, pre, blockquote, table) { margin: 0.25em 0; }
.note code, .note pre { background: var(--muted); font-family: ui-monospace, SFMono-Regular, Menlo, monospace; }
.note blockquote { border-left: 3px solid var(--line); padding-left: 0.8em; }
.note table { width: auto; }
.diagram svg { max-width: 100%; height: auto; }
.diagram [data-table] { cursor: pointer; }
.column-definitions th, .column-definitions td:nth-child(2), .column-definitions td:nth-child(3), .column-definitions td:nth-child(4), .column-definitions td:nth-child(6) { white-space: nowrap; }
.column-definitions :is(th, td):is(:nth-child(1), :nth-child(5), :nth-child(7), :nth-child(8), :nth-child(10)) { width: 5rem; text-align: center; white-space: nowrap; }
.column-definitions :is(th, td):is(:nth-child(1), :nth-child(5)) { width: 3rem; }
@media (max-width: 800px) { nav { position: static; width: auto; } main { margin-left: 0; padding: 16px; } }
@media print {
  @page { size: A4 landscape; margin: 12mm; }
  :root { --bg: #fff; --text: #000; --muted: #eee; --line: #888; --link: #000; }
  a { text-decoration: none; }
  nav { display: none; }
  main { margin: 0; padding: 0; max-width: none; }
  .table-definition { break-before: page; }
  thead { display: table-header-group; }
  tr { break-inside: avoid; }
  table { font-size: 9px; }
  th, td { padding: 4px; }
  .grid { overflow: visible; }
  [data-search][hidden], [data-nav-group][hidden] { display: revert !important; }
}
`;

function navList(model: DesignDoc, ids: Set<string>): string {
  const items = model.tables
    .filter((t) => ids.has(t.id))
    .map((t) => `<li data-search="${escapeHtml(`${t.id} ${t.description}`)}">${tableLink(t.id)}</li>`);
  return `<ul>${items.join("")}</ul>`;
}

function navigation(model: DesignDoc): string {
  const grouped = new Set(model.er.groups.flatMap((g) => g.tables));
  const blocks = model.er.groups.map(
    (g) => `<div data-nav-group><h3>${escapeHtml(g.name)}</h3>${navList(model, new Set(g.tables))}</div>`,
  );
  const loose = model.tables.filter((t) => !grouped.has(t.id)).map((t) => t.id);
  if (loose.length) blocks.push(`<div data-nav-group><h3>未分類</h3>${navList(model, new Set(loose))}</div>`);
  return [
    '<nav aria-label="目次">',
    "<h2>目次</h2>",
    '<label for="search">テーブル検索</label>',
    '<input type="search" id="search" placeholder="テーブル名・説明">',
    '<ul><li><a href="#cover">表紙</a></li><li><a href="#revisions">改訂履歴</a></li><li><a href="#er">ER 図</a></li><li><a href="#tables">テーブル一覧</a></li></ul>',
    ...blocks,
    "<h3>その他</h3>",
    '<ul><li><a href="#relations">リレーション一覧</a></li><li><a href="#enums">コード定義</a></li><li><a href="#appendix">付録</a></li></ul>',
    "</nav>",
  ].join("\n");
}

function tableSection(model: DesignDoc, t: DesignDoc["tables"][number]): string {
  const meta = [
    t.schema ? `スキーマ: ${t.schema}` : "",
    t.groups.length ? `グループ: ${t.groups.join(", ")}` : "",
  ].filter(Boolean);
  return [
    `<section class="table-definition" id="${escapeHtml(tableAnchor(t.id))}">`,
    `<h2>${tableLink(t.id, t.name)}</h2>`,
    meta.length ? `<p>${escapeHtml(meta.join(" / "))}</p>` : "",
    t.description ? `<h3>説明</h3>\n${note(t.description)}` : "",
    '<p><a href="#tables">テーブル一覧へ戻る</a></p>',
    "<h3>列定義</h3>",
    `<div class="column-definitions">${htmlTable(
      ["No", "列名", "データ型", "長さ/精度", "PK", "FK", "NOT NULL", "UNIQUE", "既定値", "自動採番", "説明"],
      t.columns.map((c) => [
        String(c.no),
        escapeHtml(c.name),
        escapeHtml(c.type),
        escapeHtml(c.size),
        mark(c.pk),
        c.references.map(endpointLink).join("<br>"),
        mark(c.notNull),
        mark(c.unique),
        escapeHtml(c.default),
        mark(c.increment),
        note(c.description),
      ]),
    )}</div>`,
    "<h3>インデックス</h3>",
    htmlTable(
      ["名前", "列（式）", "PK", "UNIQUE", "種類", "備考"],
      t.indexes.map((i) => [
        escapeHtml(i.name),
        escapeHtml(i.parts.join(", ")),
        mark(i.pk),
        mark(i.unique),
        escapeHtml(i.type),
        note(i.note),
      ]),
    ),
    "<h3>制約</h3>",
    htmlTable(
      ["名前 / 列", "CHECK"],
      t.checks.map((c) => [escapeHtml(c.name), escapeHtml(c.expression)]),
    ),
    "<h3>参照先</h3>",
    relationsTable(t.outgoing),
    "<h3>参照元</h3>",
    relationsTable(t.incoming),
    "</section>",
  ]
    .filter(Boolean)
    .join("\n");
}

/** The whole page of a design document, ending with a line break. */
export function renderDesignDocHtml(model: DesignDoc, options: DesignDocHtmlOptions = {}): string {
  const { cover } = model;
  const groupSvgs = options.groupSvgs ?? {};
  const revisions = model.revisions.length
    ? model.revisions.map((r) => [r.version, r.date, r.author, r.summary].map(escapeHtml))
    : [[NO_REVISIONS, "", "", ""]];
  const groupPictures = model.er.groups.map((g) =>
    [
      `<h3>${escapeHtml(g.name)}</h3>`,
      note(g.note),
      diagramBlock(Object.prototype.hasOwnProperty.call(groupSvgs, g.name) ? groupSvgs[g.name] : undefined),
    ].join("\n"),
  );
  const main = [
    "<main>",
    '<section id="cover">',
    `<h1>${escapeHtml(cover.title)}</h1>`,
    htmlTable(
      COVER_HEADINGS,
      coverRows(cover).map((row) => row.map(escapeHtml)),
    ),
    note(cover.note),
    "</section>",
    '<section id="revisions">',
    "<h2>改訂履歴</h2>",
    htmlTable(REVISION_HEADINGS, revisions),
    "</section>",
    '<section id="er">',
    "<h2>ER 図</h2>",
    "<h3>全体</h3>",
    diagramBlock(options.erSvg),
    ...groupPictures,
    "</section>",
    '<section id="tables">',
    "<h2>テーブル一覧</h2>",
    htmlTable(
      ["No", "グループ", "スキーマ", "テーブル名", "説明", "列数"],
      model.tables.map((t) => [
        String(t.no),
        escapeHtml(t.groups.join(", ")),
        escapeHtml(t.schema),
        tableLink(t.id, t.name),
        note(firstLine(t.description)),
        String(t.columns.length),
      ]),
    ),
    "</section>",
    model.tables.map((t) => tableSection(model, t)).join("\n"),
    '<section id="relations">',
    "<h2>リレーション一覧</h2>",
    relationsTable(model.relations),
    "</section>",
    '<section id="enums">',
    "<h2>コード定義</h2>",
    ...model.enums.map(
      (e) =>
        `<h3>${escapeHtml(e.id)}</h3>\n${htmlTable(
          ["値", "備考"],
          e.values.map((v) => [escapeHtml(v.name), note(v.note)]),
        )}`,
    ),
    "</section>",
    '<section id="appendix">',
    "<h2>付録</h2>",
    ...(model.lint
      ? [
          "<h3>Lint 結果</h3>",
          htmlTable(
            ["コード", "重要度", "テーブル", "メッセージ"],
            model.lint.map((l) => [
              escapeHtml(l.code),
              escapeHtml(l.severity),
              l.table !== undefined ? tableLink(l.table) : "",
              escapeHtml(l.message),
            ]),
          ),
        ]
      : []),
    "</section>",
    "</main>",
  ];
  return (
    [
      "<!doctype html>",
      '<html lang="ja">',
      "<head>",
      '<meta charset="utf-8">',
      '<meta name="viewport" content="width=device-width, initial-scale=1">',
      `<meta http-equiv="Content-Security-Policy" content="${pagePolicy}">`,
      `<title>${escapeHtml(cover.title)}</title>`,
      `<style>${stylesheet}</style>`,
      "</head>",
      "<body>",
      navigation(model),
      ...main,
      `<script>${docPageScript}</script>`,
      "</body>",
      "</html>",
    ].join("\n") + "\n"
  );
}

export interface DesignDocSource {
  lastGoodSchema: Schema;
  sidecar: Sidecar;
  diagnostics: readonly Diagnostic[];
}

/** The page of a document: the model now, the whole diagram and one picture per group, light theme. */
export function designDocHtml(state: DesignDocSource, now: Date = new Date()): string {
  const { lastGoodSchema: schema, sidecar } = state;
  const model = buildDesignDoc(schema, sidecar, { lint: state.diagnostics, generatedAt: now.toISOString() });
  const groupSvgs: Record<string, string> = Object.create(null);
  for (const group of schema.groups) {
    groupSvgs[group.name] = renderDiagramSvg(schema, sidecar.tables, { theme: "light", tables: group.tables });
  }
  return renderDesignDocHtml(model, { erSvg: renderDiagramSvg(schema, sidecar.tables, { theme: "light" }), groupSvgs });
}
