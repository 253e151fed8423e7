import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { parseDbml, type Schema } from "../../dbml";
import { idMap, type Position } from "../../dbml/sidecar";
import { renderDiagramSvg, truncateChars } from "./svg";

function schemaOf(text: string): Schema {
  const { schema, diagnostics } = parseDbml(text);
  expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
  return schema;
}

const at = (entries: Record<string, Position> = {}) => idMap(Object.entries(entries));

/** Attribute values of every element with this tag, in order. */
function attrs(svg: string, tag: string, name: string): string[] {
  const re = new RegExp(`<${tag}\\b[^>]*?\\s${name}="([^"]*)"`, "g");
  return [...svg.matchAll(re)].map((m) => m[1]!);
}

describe("renderDiagramSvg", () => {
  it("draws a small schema line by line", () => {
    const s = schemaOf(`
Table users [headercolor: #336] {
  id integer [pk]
  email varchar(255) [not null, unique]
}
Table posts {
  id integer [pk]
  user_id integer [not null]
}
Ref: users.id < posts.user_id
TableGroup blog [color: #ff0000] {
  users
  posts
}
`);
    const svg = renderDiagramSvg(s, at({ users: [0, 0], posts: [400, 16] }), { theme: "light" });
    expect(svg.split("\n")).toEqual([
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="-40 -60 760 212" width="760" height="212" font-family="system-ui, sans-serif" font-size="13">',
      '<rect x="-40" y="-60" width="760" height="212" fill="#ffffff"/>',
      "<defs>",
      '<marker id="crow-one" viewBox="0 0 24 20" refX="24" refY="10" markerWidth="24" markerHeight="20" orient="auto-start-reverse" markerUnits="userSpaceOnUse"><g fill="none" stroke="#6b7280" stroke-width="1.5"><path d="M20 3V17"/><path d="M8 3V17"/></g></marker>',
      '<marker id="crow-zero-one" viewBox="0 0 24 20" refX="24" refY="10" markerWidth="24" markerHeight="20" orient="auto-start-reverse" markerUnits="userSpaceOnUse"><g fill="none" stroke="#6b7280" stroke-width="1.5"><path d="M20 3V17"/><circle cx="6" cy="10" r="4" fill="#ffffff"/></g></marker>',
      '<marker id="crow-zero-many" viewBox="0 0 24 20" refX="24" refY="10" markerWidth="24" markerHeight="20" orient="auto-start-reverse" markerUnits="userSpaceOnUse"><g fill="none" stroke="#6b7280" stroke-width="1.5"><path d="M24 2L12 10L24 18 M12 10H24"/><circle cx="6" cy="10" r="4" fill="#ffffff"/></g></marker>',
      "</defs>",
      '<g><rect x="-20" y="-36" width="720" height="168" rx="8" fill="#ff0000" fill-opacity="0.12" stroke="#ff0000"/><text x="-8" y="-13" fill="#111827">blog</text></g>',
      '<path d="M280 54H340V98H400" fill="none" stroke="#6b7280" stroke-width="1.5" marker-start="url(#crow-one)" marker-end="url(#crow-zero-many)"/>',
      '<g data-table="users"><clipPath id="h0"><rect x="12" y="0" width="256" height="40"/></clipPath><rect x="0" y="0" width="280" height="96" rx="6" fill="#ffffff" stroke="#6b7280"/><path d="M6 0H274Q280 0 280 6V40H0V6Q0 0 6 0" fill="#336"/><text x="12" y="25" font-weight="600" clip-path="url(#h0)" fill="#ffffff">users</text>',
      '<clipPath id="c0-0"><rect x="12" y="40" width="205.5" height="28"/></clipPath><text x="12" y="58" fill="#111827" clip-path="url(#c0-0)">id  <tspan fill="#6b7280">integer</tspan></text><text x="268" y="58" text-anchor="end" fill="#111827">PK NN</text>',
      '<clipPath id="c0-1"><rect x="12" y="68" width="205.5" height="28"/></clipPath><text x="12" y="86" fill="#111827" clip-path="url(#c0-1)">email  <tspan fill="#6b7280">varchar(255)</tspan></text><text x="268" y="86" text-anchor="end" fill="#111827">NN UQ</text>',
      "</g>",
      '<g data-table="posts"><clipPath id="h1"><rect x="412" y="16" width="256" height="40"/></clipPath><rect x="400" y="16" width="280" height="96" rx="6" fill="#ffffff" stroke="#6b7280"/><path d="M406 16H674Q680 16 680 22V56H400V22Q400 16 406 16" fill="#dbeafe"/><text x="412" y="41" font-weight="600" clip-path="url(#h1)" fill="#111827">posts</text>',
      '<clipPath id="c1-0"><rect x="412" y="56" width="205.5" height="28"/></clipPath><text x="412" y="74" fill="#111827" clip-path="url(#c1-0)">id  <tspan fill="#6b7280">integer</tspan></text><text x="668" y="74" text-anchor="end" fill="#111827">PK NN</text>',
      '<clipPath id="c1-1"><rect x="412" y="84" width="231" height="28"/></clipPath><text x="412" y="102" fill="#111827" clip-path="url(#c1-1)">user_id  <tspan fill="#6b7280">integer</tspan></text><text x="668" y="102" text-anchor="end" fill="#111827">NN</text>',
      "</g>",
      "</svg>",
      "",
    ]);
  });

  it("an empty schema is the background and the definitions in an 80 × 100 box", () => {
    const svg = renderDiagramSvg(schemaOf(""), at(), { theme: "dark" });
    expect(svg.split("\n")[0]).toContain('viewBox="-40 -60 80 100" width="80" height="100"');
    expect(svg).toContain('fill="#111827"/>');
    expect(svg).not.toContain("<g data-table");
    expect(svg.split("\n")).toHaveLength(9);
  });

  it("places tables without positions three to a row, 352 apart, and a fourth one cell lower", () => {
    const s = schemaOf(["a", "b", "c", "d"].map((t) => `Table ${t} {\n  id int\n  x int\n}`).join("\n"));
    const svg = renderDiagramSvg(s, at(), {});
    // Cell height: max(100, tallest card 96) + 96.
    const cards = [...svg.matchAll(/<rect x="(-?\d+)" y="(-?\d+)" width="280"/g)].map((m) => [
      Number(m[1]),
      Number(m[2]),
    ]);
    expect(cards).toEqual([
      [0, 0],
      [352, 0],
      [704, 0],
      [0, 196],
    ]);
  });

  it("keeps to the listed tables, their references and the groups around them", () => {
    const s = schemaOf(`
Table a {
  id int [pk]
}
Table b {
  id int [pk]
  a_id int [ref: > a.id]
}
Table c {
  id int [pk]
  b_id int [ref: > b.id]
}
TableGroup g1 {
  a
  b
}
TableGroup g2 {
  c
}
`);
    const svg = renderDiagramSvg(s, at({ a: [0, 0], b: [400, 0], c: [800, 0] }), { tables: ["a", "b"] });
    expect(attrs(svg, "g", "data-table")).toEqual(["a", "b"]);
    expect(svg.match(/<path d="M[^"]*" fill="none"/g)).toHaveLength(1);
    expect(svg).toContain(">g1</text>");
    expect(svg).not.toContain(">g2</text>");
  });

  it.each<[string, string, string[]]>([
    ["a 40-character id is cut to 33 and an ellipsis", "t".repeat(40), ["t".repeat(33) + "…"]],
  ])("%s", (_, id, titles) => {
    const svg = renderDiagramSvg(schemaOf(`Table ${id} {\n  id int\n}`), at(), {});
    expect([...svg.matchAll(/font-weight="600"[^>]*>([^<]*)</g)].map((m) => m[1])).toEqual(titles);
  });

  it.each<[string, string, string]>([
    [
      "without flags a 31-character name leaves one character, so the type shows as an ellipsis",
      `${"n".repeat(31)} varchar(10)`,
      `${"n".repeat(31)}  <tspan fill="#6b7280">…</tspan>`,
    ],
    ["without flags a 32-character name leaves no room for the type", `${"n".repeat(32)} int`, "n".repeat(32) + "<"],
    ["without flags a name is cut at 34 characters", `${"n".repeat(40)} int`, "n".repeat(33) + "…<"],
    ["PK NN limit the name to 27 characters", `${"n".repeat(30)} int [pk]`, "n".repeat(26) + "…<"],
  ])("%s", (_, line, expected) => {
    const svg = renderDiagramSvg(schemaOf(`Table t {\n  ${line}\n}`), at(), {});
    expect(svg).toContain(`clip-path="url(#c0-0)">${expected}`);
  });

  it.each<[string, string]>([
    ["#fff", "#111827"],
    ["#336", "#ffffff"],
    ["#DBEAFE", "#111827"],
  ])("a header colour %s gives the title colour %s", (header, title) => {
    const svg = renderDiagramSvg(schemaOf(`Table t [headercolor: ${header}] {\n  id int\n}`), at(), {});
    expect(svg).toContain(`fill="${header}"/><text`);
    expect(svg).toContain(`clip-path="url(#h0)" fill="${title}"`);
  });

  it("replaces a colour that is not a hex colour by the palette's", () => {
    const s = schemaOf(`Table t [headercolor: red] {\n  id int\n}\nTableGroup g [color: "url(x)"] {\n  t\n}`);
    const svg = renderDiagramSvg(s, at(), { theme: "dark" });
    expect(svg).toContain('fill="#374151"/><text');
    expect(svg).toContain('fill="#9ca3af" fill-opacity="0.12" stroke="#9ca3af"');
    expect(svg).not.toContain("url(x)");
  });

  it("starts a reference at the first row when its column is missing, and loops a self-reference above the card", () => {
    const s = schemaOf(`
Table a {
  id int [pk]
  parent int
}
Table b {
  id int
}
Ref: a.parent > a.id
`);
    s.refs.push({
      ...s.refs[0]!,
      id: "x",
      from: { table: "a", columns: ["gone"] },
      to: { table: "b", columns: ["id"] },
    });
    const svg = renderDiagramSvg(s, at({ a: [0, 0], b: [-400, 0] }), {});
    const paths = attrs(svg, "path", "d");
    expect(paths).toContain("M280 82H308V-14H-28V54H0");
    // From a (x 0) to b (x −400): leaves the left edge at the first row, enters b's right edge.
    expect(paths).toContain("M0 54H-60V54H-120");
  });

  it("escapes schema text and drops characters XML does not allow, so a real XML parser reads it", () => {
    const s = schemaOf(`
Table "a<b&c" {
  x "varchar(1)"
}
TableGroup "<g>&" {
  "a<b&c"
}
`);
    s.tables[0]!.columns[0]!.name = "bad\u0001\u0008\ud800name";
    const svg = renderDiagramSvg(s, at(), {});
    expect(svg).toContain('data-table="a&lt;b&amp;c"');
    expect(svg).toContain(">&lt;g&gt;&amp;</text>");
    expect(svg).toContain(">badname  <tspan");
    const parsed = execFileSync(
      "python3",
      [
        "-c",
        "import sys, xml.dom.minidom as m; d = m.parseString(sys.stdin.buffer.read()); print([e.getAttribute('data-table') for e in d.getElementsByTagName('g') if e.hasAttribute('data-table')][0])",
      ],
      { input: svg, encoding: "utf8" },
    );
    expect(parsed.trim()).toBe("a<b&c");
  });
});

describe("truncateChars", () => {
  it.each<[string, number, string]>([
    ["abc", 3, "abc"],
    ["abcd", 3, "ab…"],
    ["😀😀😀😀", 3, "😀😀…"],
  ])("%s cut at %i", (text, limit, expected) => {
    expect(truncateChars(text, limit)).toBe(expected);
  });
});
