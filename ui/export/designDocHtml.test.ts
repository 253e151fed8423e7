// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { parseDbml, type Schema } from "../dbml";
import { defaultSidecar, idMap, type Sidecar } from "../dbml/sidecar";
import { buildDesignDoc } from "./designDoc";
import { designDocHtml, renderDesignDocHtml, tableAnchor, tableLink } from "./designDocHtml";

function schemaOf(text: string): Schema {
  const { schema, diagnostics } = parseDbml(text);
  expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
  return schema;
}

function page(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

const AT = "2024-01-02T03:04:00Z";

describe("renderDesignDocHtml", () => {
  it("anchors a table with a blank and non-ASCII characters, its links encoded once more", () => {
    expect(tableAnchor("売上 明細")).toBe("table-%E5%A3%B2%E4%B8%8A%20%E6%98%8E%E7%B4%B0");
    expect(tableLink("a b", "x<y")).toBe('<a href="#table-a%2520b" data-table="a b">x&lt;y</a>');
    const doc = page(
      renderDesignDocHtml(
        buildDesignDoc(schemaOf('Table "a b" {\n  id int\n}'), defaultSidecar(), { generatedAt: AT }),
      ),
    );
    expect(doc.querySelector("section.table-definition")!.id).toBe("table-a%20b");
    expect(doc.querySelector("section.table-definition h2 a")!.getAttribute("href")).toBe("#table-a%2520b");
  });

  it("lists groups in the navigation, and the ungrouped tables only when there are some", () => {
    const grouped = buildDesignDoc(
      schemaOf("Table a {\n  id int\n}\nTable b {\n  id int\n}\nTableGroup g {\n  b\n  a\n}"),
      defaultSidecar(),
      { generatedAt: AT },
    );
    let nav = page(renderDesignDocHtml(grouped)).querySelector("nav")!;
    expect([...nav.querySelectorAll("[data-nav-group] h3")].map((h) => h.textContent)).toEqual(["g"]);
    // Model order, not the group's order.
    expect([...nav.querySelectorAll("[data-nav-group] li")].map((li) => li.textContent)).toEqual(["a", "b"]);

    const loose = buildDesignDoc(schemaOf("Table a [note: 'First\\nsecond'] {\n  id int\n}"), defaultSidecar(), {
      generatedAt: AT,
    });
    nav = page(renderDesignDocHtml(loose)).querySelector("nav")!;
    expect([...nav.querySelectorAll("[data-nav-group] h3")].map((h) => h.textContent)).toEqual(["未分類"]);
    expect(nav.querySelector("li[data-search]")!.getAttribute("data-search")).toBe("a First\nsecond");
    expect(
      page(renderDesignDocHtml(buildDesignDoc(schemaOf(""), defaultSidecar(), { generatedAt: AT }))).querySelectorAll(
        "[data-nav-group]",
      ),
    ).toHaveLength(0);
  });

  it("shows 履歴なし without revisions and says when a group's picture is missing", () => {
    const model = buildDesignDoc(
      schemaOf("Table a {\n  id int\n}\nTableGroup g [note: 'About g'] {\n  a\n}"),
      defaultSidecar(),
      { generatedAt: AT },
    );
    const doc = page(renderDesignDocHtml(model, { erSvg: "<svg/>" }));
    expect([...doc.querySelectorAll("#revisions tbody td")].map((td) => td.textContent)).toEqual([
      "履歴なし",
      "",
      "",
      "",
    ]);
    expect(doc.querySelector("#er .diagram")!.getAttribute("data-svg")).toBe("%3Csvg%2F%3E");
    expect(doc.querySelector("#er")!.textContent).toContain("図は添付されていません。");
    expect(doc.querySelector("#er .note")!.textContent).toContain("About g");
  });

  it("escapes every text and renders notes without raw HTML", () => {
    const hostile = '<img src=x onerror="alert(1)">';
    const schema = schemaOf(`
Table "${hostile.replace(/"/g, '\\"')}" [note: '<script>alert(2)</script>'] {
  "a<b" "varchar(1)" [note: '[x](javascript:alert(3))', default: '</td><script>']
}
`);
    const html = designDocHtml({
      lastGoodSchema: schema,
      sidecar: { ...defaultSidecar(), doc: { title: "</title><script>alert(4)</script>" } },
      diagnostics: [],
    });
    const doc = page(html);
    expect(doc.querySelectorAll("script")).toHaveLength(1);
    expect(doc.querySelectorAll("img, [onerror]")).toHaveLength(0);
    expect(doc.title).toBe("</title><script>alert(4)</script>");
    expect(doc.querySelector("section.table-definition h2")!.textContent).toBe(hostile);
    expect(doc.querySelector("section.table-definition .note")!.textContent).toContain("<script>alert(2)</script>");
    expect(doc.querySelectorAll("a[href^='javascript']")).toHaveLength(0);
  });

  it("carries the content-security policy, the whole picture and one per group", () => {
    const sidecar: Sidecar = { ...defaultSidecar(), tables: idMap([["a", [0, 0]]]) };
    const schema = schemaOf("Table a {\n  id int\n}\nTable b {\n  id int\n}\nTableGroup g {\n  b\n}");
    const doc = page(
      designDocHtml({
        lastGoodSchema: schema,
        sidecar,
        diagnostics: [{ code: "QVL001", severity: "warning", message: "m", table: "b" }],
      }),
    );
    expect(doc.querySelector('meta[http-equiv="Content-Security-Policy"]')!.getAttribute("content")).toBe(
      "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'",
    );
    const pictures = [...doc.querySelectorAll(".diagram")].map((d) => decodeURIComponent(d.getAttribute("data-svg")!));
    expect(pictures.map((svg) => [...svg.matchAll(/data-table="([^"]*)"/g)].map((m) => m[1]))).toEqual([
      ["a", "b"],
      ["b"],
    ]);
    expect([...doc.querySelectorAll("#appendix td")].map((td) => td.textContent)).toEqual([
      "QVL001",
      "warning",
      "b",
      "m",
    ]);
  });
});
