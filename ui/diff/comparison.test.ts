import { beforeEach, describe, expect, it } from "vitest";
import { defaultSidecar } from "../dbml/sidecar";
import { useDocumentStore } from "../document/documentStore";
import { documentValue } from "../document/tabsStore";
import { chooseRename, diffComparison, setDiffDialect, setDiffSource } from "./comparison";

const doc = () => useDocumentStore.getState();
const comparison = () => documentValue(doc().documentId, diffComparison);

beforeEach(() => doc().load("/p/shop.dbml", "Table users {\n  id integer [pk]\n}\n", defaultSidecar()));

describe("the diff comparison", () => {
  const source = (documentId = doc().documentId) => ({ documentId, schema: doc().lastGoodSchema, label: "old.dbml" });

  it.each([
    ["keeps the chosen dialect when the source names none", undefined, "sqlite"],
    ["takes the dialect a database names", "mysql", "mysql"],
    ["forgets the dialect when the database names none", null, null],
  ] as const)("starts the rename choices afresh and %s", (_name, named, dialect) => {
    setDiffDialect("sqlite");
    chooseRename("k", true);
    setDiffSource(source(), named);
    expect(comparison()).toEqual({ source: source(), dialect, overrides: new Map() });
  });

  it("drops a source read for another document", () => {
    chooseRename("k", true);
    setDiffSource(source(doc().documentId - 1), "mysql");
    expect(comparison()).toEqual({ source: null, dialect: null, overrides: new Map([["k", true]]) });
  });

  it("puts a choice made again last, where it wins over the earlier ones", () => {
    chooseRename("a", true);
    chooseRename("b", false);
    chooseRename("a", false);
    expect([...comparison().overrides]).toEqual([
      ["b", false],
      ["a", false],
    ]);
  });
});
