// The workbook is read back by a real reader (Debian's python3-openpyxl).
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { parseDbml, type Schema } from "../dbml";
import { defaultSidecar } from "../dbml/sidecar";
import { buildDesignDoc } from "./designDoc";
import { buildDesignDocXlsx, displayWidth, sheetLink, tableSheetNames } from "./designDocXlsx";

const PYTHON = "/usr/bin/python3";
const READER = join(__dirname, "fixtures", "read_xlsx.py");
/** Loading the writer and one openpyxl run on a slow machine. */
const WORKBOOK_TIMEOUT_MS = 60_000;
const PNG = Uint8Array.from(
  Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==",
    "base64",
  ),
);

function schemaOf(text: string): Schema {
  const { schema, diagnostics } = parseDbml(text);
  expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
  return schema;
}

interface CellInfo {
  value: unknown;
  link: string | null;
  bold: boolean;
  font: string | null;
  underline: string | null;
  fill: string | null;
  border: (string | null)[];
  wrap: boolean;
  vertical: string | null;
}

interface SheetInfo {
  freeze: string | null;
  printTitles: string | null;
  paper: number | string;
  orientation: string;
  fitToPage: boolean;
  fitToWidth: number;
  fitToHeight: number;
  widths: Record<string, number>;
  cells: Record<string, CellInfo>;
}

interface BookInfo {
  sheets: string[];
  creator: string;
  title: string;
  created: string;
  media: string[];
  drawings: Record<string, string>;
  detail: Record<string, SheetInfo>;
}

const dir = mkdtempSync(join(tmpdir(), "quarvel-xlsx-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function read(bytes: Uint8Array, name: string): BookInfo {
  const file = join(dir, `${name}.xlsx`);
  writeFileSync(file, bytes);
  return JSON.parse(
    execFileSync(PYTHON, [READER, file], { encoding: "utf8", timeout: WORKBOOK_TIMEOUT_MS }),
  ) as BookInfo;
}

const values = (sheet: SheetInfo) =>
  Object.fromEntries(
    Object.entries(sheet.cells)
      .filter(([, c]) => c.value !== null)
      .map(([k, c]) => [k, c.value]),
  );

const JA30 = "あ".repeat(30);

const TEXT = `
Project shop {
  database_type: 'PostgreSQL'
  Note: 'Shop note'
}
Table users [note: 'People\\nwho buy'] {
  id int [pk]
  name varchar(40) [not null, note: '${JA30}']
  bio text [note: '${JA30}い']
}
Table history {
  id int [pk]
  user_id int [ref: > users.id]
  pair_a int
  pair_b int
}
Table "bob's" {
  a int
  b int
  c int [unique]
}
Ref: history.pair_a > users.id
Ref: history.pair_a > "bob's".c
Enum state {
  on [note: 'Lit']
  off
}
`;

describe.skipIf(!existsSync(PYTHON))(
  "buildDesignDocXlsx read back with openpyxl",
  { timeout: WORKBOOK_TIMEOUT_MS },
  () => {
    const schema = schemaOf(TEXT.replace("Shop note", "Shop\u0001 note\u0008"));
    const sidecar = {
      ...defaultSidecar(),
      doc: { author: "Ann", revisions: [{ version: "1.0", date: "2024-01-01", author: "Ann", summary: "First" }] },
    };
    const model = buildDesignDoc(schema, sidecar, {
      generatedAt: new Date(2024, 4, 6, 7, 8).toISOString(),
      lint: [{ code: "QVL001", severity: "warning", message: "Bad name", table: "bob's" }],
    });

    it("holds the sheets, properties and cells of the design document", async () => {
      const book = read(await buildDesignDocXlsx(model, { erPng: PNG }), "full");
      expect(book.sheets).toEqual([
        "表紙",
        "改訂履歴",
        "テーブル一覧",
        "ER 図",
        "users",
        "history_2",
        "bob's",
        "リレーション一覧",
        "コード定義",
        "付録",
      ]);
      expect([book.creator, book.title]).toEqual(["Ann", "shop 設計書"]);
      expect(book.created.slice(0, 16)).toBe(new Date(2024, 4, 6, 7, 8).toISOString().slice(0, 16));

      const cover = book.detail["表紙"]!;
      expect(values(cover)).toEqual({
        A1: "項目",
        B1: "内容",
        A2: "タイトル",
        B2: "shop 設計書",
        A3: "システム名",
        B3: "shop",
        A4: "文書番号",
        A5: "版",
        A6: "作成者",
        B6: "Ann",
        A7: "生成日",
        B7: "2024-05-06 07:08",
        A8: "対象データベース",
        B8: "postgres",
        A9: "Project note",
        B9: "Shop note",
      });
      expect(cover.cells.A1).toMatchObject({ bold: true, font: "FFFFFFFF", fill: "FF284B63" });
      for (const [name, sheet] of Object.entries(book.detail)) {
        expect([name, sheet.paper, sheet.orientation, sheet.fitToPage, sheet.fitToWidth, sheet.fitToHeight]).toEqual([
          name,
          9,
          "landscape",
          true,
          1,
          0,
        ]);
      }

      expect(values(book.detail["改訂履歴"]!)).toEqual({
        A1: "版",
        B1: "日付",
        C1: "作成者",
        D1: "変更内容",
        A2: "1.0",
        B2: "2024-01-01",
        C2: "Ann",
        D2: "First",
      });

      const list = book.detail["テーブル一覧"]!;
      expect(list.freeze).toBe("A2");
      expect([list.cells.D2!.value, list.cells.D2!.link, list.cells.D2!.font, list.cells.D2!.underline]).toEqual([
        "users",
        "#'users'!A1",
        "FF1557B0",
        "single",
      ]);
      expect([list.cells.A2!.value, list.cells.E2!.value, list.cells.F2!.value]).toEqual([1, "People", 3]);
      expect(list.cells.D4!.link).toBe("#'bob''s'!A1");

      const er = book.detail["ER 図"]!;
      expect(er.widths).toEqual({ A: 24, B: 24, C: 24, D: 24, E: 24, F: 24, G: 24, H: 24 });
      expect(book.media).toHaveLength(1);
      const drawing = Object.values(book.drawings)[0]!;
      expect(drawing).toMatch(/<xdr:from><xdr:col>0<\/xdr:col><xdr:colOff>0<\/xdr:colOff><xdr:row>2<\/xdr:row>/);
      expect(drawing).toMatch(/<xdr:to><xdr:col>8<\/xdr:col><xdr:colOff>0<\/xdr:colOff><xdr:row>35<\/xdr:row>/);

      const users = book.detail["users"]!;
      expect([users.cells.A1!.value, users.cells.B1!.value, users.cells.A2!.value, users.cells.B2!.value]).toEqual([
        "テーブル名",
        "users",
        "説明",
        "People\nwho buy",
      ]);
      expect(users.cells.B2!.wrap).toBe(true);
      // Empty cells before a row's last value get borders too; none after it.
      expect(users.cells.D5!.border).toEqual(Array(4).fill("FFCBD5E1"));
      expect(users.cells.C1).toBeUndefined();
      expect(users.cells.A4!).toMatchObject({ value: "No", bold: true });
      expect([users.freeze, users.printTitles]).toEqual(["A5", "$1:$4"]);
      // 30 wide characters are 60 wide and fit; 31 wrap. The column is at most 60.
      expect([users.cells.K6!.wrap, users.cells.K7!.wrap, users.widths.K]).toEqual([false, true, 60]);
      // The widest text of column A is インデックス (12).
      expect(users.widths.A).toBe(14);

      const history = book.detail["history_2"]!;
      const fk = (row: number) => [history.cells[`F${row}`]?.value ?? null, history.cells[`F${row}`]?.link ?? null];
      // user_id has one reference (a link); pair_a has two (two lines, no link).
      expect([fk(5), fk(6)]).toEqual([
        ["users.id", "#'users'!A1"],
        ["bob's.c\nusers.id", null],
      ]);

      const relations = book.detail["リレーション一覧"]!;
      expect(relations.cells.A1!.value).toBe("名前");
      expect(relations.cells.B2!.link).toMatch(/^#'history_2'!A1$/);

      expect(values(book.detail["コード定義"]!)).toEqual({
        A1: "Enum",
        B1: "値",
        C1: "備考",
        A2: "state",
        B2: "on",
        C2: "Lit",
        A3: "state",
        B3: "off",
      });
      const appendix = book.detail["付録"]!;
      expect([appendix.cells.C2!.value, appendix.cells.C2!.link, appendix.cells.D2!.value]).toEqual([
        "bob's",
        "#'bob''s'!A1",
        "Bad name",
      ]);
    });

    it("leaves out the picture sheet without a PNG and the appendix empty without lint", async () => {
      const bare = buildDesignDoc(schemaOf("Table users {\n  id int\n}"), defaultSidecar(), {
        generatedAt: new Date().toISOString(),
      });
      const book = read(await buildDesignDocXlsx(bare), "bare");
      expect(book.sheets).toEqual([
        "表紙",
        "改訂履歴",
        "テーブル一覧",
        "users",
        "リレーション一覧",
        "コード定義",
        "付録",
      ]);
      expect(values(book.detail["付録"]!)).toEqual({});
      expect(values(book.detail["改訂履歴"]!)).toEqual({
        A1: "版",
        B1: "日付",
        C1: "作成者",
        D1: "変更内容",
        A2: "履歴なし",
      });
      expect(book.media).toEqual([]);
    });
  },
);

describe("tableSheetNames", () => {
  const names = (list: string[], picture = false) => [
    ...tableSheetNames(
      list.map((name, i) => ({ id: `t${i}`, name })),
      picture,
    ).values(),
  ];

  it.each<[string, string[], boolean, string[]]>([
    ["a fixed sheet's name gets a suffix", ["history", "History"], false, ["history_2", "History_3"]],
    ["the picture sheet's name is taken only with a picture", ["ER 図"], true, ["ER 図_2"]],
    ["without a picture it is free", ["ER 図"], false, ["ER 図"]],
    ["names compare without case", ["Users", "users"], false, ["Users", "users_2"]],
    ["forbidden characters become _", ["a/b:c*d?e[f]g\\h"], false, ["a_b_c_d_e_f_g_h"]],
    ["only apostrophes and blanks", ["' ' '"], false, ["Table"]],
    ["apostrophes at both ends go", ["'quoted'"], false, ["quoted"]],
    ["a long name is cut to 31 units", ["x".repeat(40)], false, ["x".repeat(31)]],
    [
      "a clash of long names puts the suffix in the tail",
      ["x".repeat(40), "x".repeat(35)],
      false,
      ["x".repeat(31), `${"x".repeat(29)}_2`],
    ],
    ["a cut never splits a surrogate pair", [`${"x".repeat(30)}😀`], false, ["x".repeat(30)]],
  ])("%s", (_, list, picture, expected) => {
    expect(names(list, picture)).toEqual(expected);
  });

  it("links to a sheet with its apostrophes doubled", () => {
    expect(sheetLink("x", "bob's")).toEqual({ text: "x", hyperlink: "#'bob''s'!A1" });
  });

  it("counts code points above U+00FF twice", () => {
    expect([displayWidth("abc"), displayWidth("é"), displayWidth("日本"), displayWidth("😀")]).toEqual([3, 1, 4, 2]);
  });
});
