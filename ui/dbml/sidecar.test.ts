import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  checkSidecar,
  defaultSidecar,
  parseSidecar,
  serializeSidecar,
  SIDECAR_DIAGNOSTIC,
  type Sidecar,
} from "./sidecar";

const fixtures = join(__dirname, "fixtures", "sidecar");

function withPositions(tables: Record<string, [number, number]>, extra: Partial<Sidecar> = {}): Sidecar {
  const sidecar = { ...defaultSidecar(), ...extra };
  for (const [id, pos] of Object.entries(tables)) sidecar.tables[id] = pos;
  return sidecar;
}

describe("sidecar text", () => {
  it.each(readdirSync(fixtures).filter((f) => f.endsWith(".json")))(
    "%s reads and writes back byte for byte",
    (file) => {
      const text = readFileSync(join(fixtures, file), "utf8");
      const sidecar = parseSidecar(text);
      expect(serializeSidecar(sidecar, Object.keys(sidecar.tables))).toBe(text);
    },
  );

  it("writes the fixed layout, positions snapped to the grid", () => {
    const sidecar = withPositions({ users: [0, 0], orders: [323, 17] });
    expect(serializeSidecar(sidecar, ["users", "orders"])).toBe(
      '{\n  "lint": {"disable":[],"naming":"off"},\n  "tables": {\n    "orders": [320,16],\n' +
        '    "users": [0,0]\n  },\n  "version": 1,\n  "views": {}\n}\n',
    );
  });

  it.each<[[number, number], string]>([
    [[4, -4], "[8,0]"],
    [[-12, 11.9], "[-8,8]"],
    [[3.99, 12], "[0,16]"],
    [[-4, -3.99], "[0,0]"],
  ])("writes %j as %s", (position, written) => {
    expect(serializeSidecar(withPositions({ t: position }), ["t"])).toContain(`"t": ${written}\n`);
  });

  it("writes only listed ids that have positions, and views whole", () => {
    const sidecar = withPositions(
      { a: [0, 0], b: [8, 8] },
      { views: Object.assign(Object.create(null), { v: ["a", "gone"] }) },
    );
    const text = serializeSidecar(sidecar, ["b", "missing", "b"]);
    expect(text).not.toContain('"a": ');
    expect(text).toContain('"b": [8,8]\n  },');
    expect(text).toContain('"views": {"v":["a","gone"]}');
    expect(serializeSidecar(sidecar, [])).toContain('\n  "tables": {},\n');
  });

  it("keeps a table named __proto__ as an ordinary key", () => {
    const sidecar = parseSidecar('{"tables":{"__proto__":[8,16],"toString":[0,0]},"views":{"__proto__":["x"]}}');
    expect(Object.keys(sidecar.tables)).toEqual(["__proto__", "toString"]);
    expect(sidecar.tables["__proto__"]).toEqual([8, 16]);
    expect(sidecar.tables["constructor"]).toBeUndefined();
    expect(serializeSidecar(sidecar, ["__proto__", "constructor"])).toContain('"__proto__": [8,16]\n');
  });

  it("drops unknown lint keys on writing and keeps unknown doc keys", () => {
    const sidecar = parseSidecar('{"lint":{"naming":"snake_case","severity":"high"},"doc":{"logo":{"w":1}},"other":1}');
    expect(sidecar.lint.severity).toBe("high");
    expect(Object.keys(sidecar)).toEqual(["version", "tables", "views", "lint", "doc"]);
    const text = serializeSidecar(sidecar, []);
    expect(text).toContain('"lint": {"disable":[],"naming":"snake_case"},');
    expect(text).toContain('"doc": {"logo":{"w":1}},');
    expect(text).not.toContain("other");
  });

  it("never writes a position that could not be read back", () => {
    const text = serializeSidecar(withPositions({ bad: [NaN, 0], ok: [1, 1] }), ["bad", "ok"]);
    expect(Object.keys(parseSidecar(text).tables)).toEqual(["ok"]);
  });
});

describe("parseSidecar", () => {
  it("reads no file as the defaults", () => {
    const sidecar = parseSidecar(null);
    expect(sidecar).toEqual({ version: 1, tables: {}, views: {}, lint: { naming: "off", disable: [] } });
    expect("doc" in sidecar).toBe(false);
    expect(parseSidecar('{"tables":null,"views":null,"lint":[1]}').lint).toEqual({ naming: "off", disable: [] });
  });

  it.each<[string, string]>([
    ["[]", "Invalid sidecar"],
    ["null", "Invalid sidecar"],
    ['"x"', "Invalid sidecar"],
    ['{"version":2}', "Unsupported sidecar version"],
    ['{"version":"1"}', "Unsupported sidecar version"],
    ['{"version":null}', "Unsupported sidecar version"],
    ['{"tables":[]}', "Invalid sidecar"],
    ['{"tables":{"a":[1,2,3]}}', "Invalid sidecar"],
    ['{"tables":{"a":["1",2]}}', "Invalid sidecar"],
    ['{"tables":{"a":[1e999,2]}}', "Invalid sidecar"],
    ['{"views":{"v":"a"}}', "Invalid sidecar"],
    ['{"views":{"v":[1]}}', "Invalid sidecar"],
    ['{"lint":{"naming":"kebab"}}', "Invalid sidecar"],
    ['{"lint":{"disable":"QVL001"}}', "Invalid sidecar"],
    ['{"doc":null}', "Invalid sidecar doc"],
    ['{"doc":{"title":3}}', "Invalid sidecar doc"],
    ['{"doc":{"revisions":[{"version":"1","date":"d","author":"a"}]}}', "Invalid sidecar doc"],
    ['{"doc":{"autoExport":[{"format":"pdf","path":"x.pdf"}]}}', "Invalid sidecar doc"],
    ['{"doc":{"autoExport":{"format":"html","path":"x"}}}', "Invalid sidecar doc"],
  ])("refuses %s with %j", (text, message) => {
    expect(() => parseSidecar(text)).toThrow(new Error(message));
  });

  it("accepts a file without a version and raises the JSON reader's error for other text", () => {
    expect(parseSidecar('{"tables":{"a":[1.5,-2]}}').tables.a).toEqual([1.5, -2]);
    expect(() => parseSidecar("{oops")).toThrow(SyntaxError);
  });
});

describe("checkSidecar", () => {
  it("keeps what fits and drops the rest with a warning each", () => {
    const { sidecar, problems } = checkSidecar({
      version: 1,
      tables: { ok: [8, 8], bad: [1, "2"], __proto__x: [0, 0] },
      views: { good: ["ok"], bad: "ok" },
      lint: { naming: "kebab", disable: ["QVL001"], keep: true },
      doc: {
        title: 5,
        author: "a",
        autoExport: [
          { format: "html", path: "a.html" },
          { format: "sh", path: "x" },
        ],
      },
    });
    expect(Object.keys(sidecar.tables)).toEqual(["ok", "__proto__x"]);
    expect(Object.keys(sidecar.views)).toEqual(["good"]);
    expect(sidecar.lint).toEqual({ keep: true, naming: "off", disable: ["QVL001"] });
    expect(sidecar.doc).toEqual({ author: "a", autoExport: [{ format: "html", path: "a.html" }] });
    expect(problems.map((p) => p.message)).toEqual([
      'Sidecar position of "bad" was dropped: not two finite numbers',
      'Sidecar view "bad" was dropped: not a list of table ids',
      "Sidecar lint naming was dropped: not off, snake_case or camelCase",
      "Sidecar doc title was dropped: not a string",
      "Sidecar doc autoExport was dropped: entries without an html or xlsx format and a path",
    ]);
    expect(problems.every((p) => p.code === SIDECAR_DIAGNOSTIC && p.severity === "warning")).toBe(true);
  });

  it("copies deeply and survives values that are no data", () => {
    const original = parseSidecar('{"tables":{"__proto__":[8,8]},"views":{"v":["__proto__"]}}');
    const { sidecar, problems } = checkSidecar(original);
    expect(problems).toEqual([]);
    expect(sidecar).toEqual(original);
    expect(sidecar.tables).not.toBe(original.tables);
    expect(sidecar.tables["__proto__"]).toEqual([8, 8]);
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(checkSidecar(cyclic).sidecar).toEqual(defaultSidecar());
    expect(checkSidecar(cyclic).problems).toHaveLength(1);
    expect(checkSidecar([1]).problems[0].message).toBe("Sidecar content was dropped: not an object");
  });
});
