// @vitest-environment happy-dom
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { useDocumentStore } from "../document/documentStore";
import { setDocumentValue } from "../document/tabsStore";
import { diffComparison, type DiffComparison } from "./comparison";
import { diffReviewFor, useDiffReview } from "./useDiffReview";
import type { DiffReviewState } from "./useDiffReview";
import { schemaOf } from "./testing";

const source = schemaOf("Table t {\n  created timestamp\n  email text\n}");
const current = schemaOf("Table t {\n  created_at timestamp\n  email_address text\n}");

function comparison(patch: Partial<DiffComparison> = {}): DiffComparison {
  return { source: { documentId: 7, schema: source }, dialect: null, overrides: new Map(), ...patch };
}

describe("diffReviewFor", () => {
  const input = { pelkRenames: [], diffComparison: comparison(), lastGoodSchema: current, documentId: 7 };

  it("reviews the document against its own comparison source", () => {
    const state = diffReviewFor(input);
    expect(state.error).toBe("");
    expect(state.choices?.map((c) => [c.from, c.to, c.selected])).toEqual([
      ["created", "created_at", true],
      ["email", "email_address", false],
    ]);
    expect(state.result?.changes.map((c) => c.action)).toEqual(["rename", "drop", "add"]);
  });

  it("has no result for a source of another document, or without a source", () => {
    expect(diffReviewFor({ ...input, documentId: 8 })).toEqual({
      dialect: "postgres",
      choices: null,
      result: null,
      error: "",
    });
    expect(diffReviewFor({ ...input, diffComparison: comparison({ source: null }) }).result).toBeNull();
  });

  it.each([
    [null, undefined, "postgres"],
    [null, "mysql", "mysql"],
    [null, "sqlite", "sqlite"],
    [null, "mssql", "postgres"],
    ["sqlite", "mysql", "sqlite"],
  ] as const)("compares in %s over a %s document as %s", (chosen, own, expected) => {
    const schema = { ...current, project: own ? { dialect: own } : undefined };
    expect(
      diffReviewFor({ ...input, lastGoodSchema: schema, diffComparison: comparison({ dialect: chosen }) }).dialect,
    ).toBe(expected);
  });

  it("reports a failing diff as text instead of throwing", () => {
    const weird = { ...source, tables: [{ ...source.tables[0], columns: null as never }] };
    const state = diffReviewFor({ ...input, diffComparison: comparison({ source: { documentId: 7, schema: weird } }) });
    expect(state.result).toBeNull();
    expect(state.error).not.toBe("");
  });
});

describe("useDiffReview", () => {
  it("reads the open document from the store", () => {
    let seen: DiffReviewState | undefined;
    function Probe() {
      seen = useDiffReview();
      return null;
    }
    const { documentId } = useDocumentStore.getState();
    useDocumentStore.setState({ lastGoodSchema: current });
    setDocumentValue(documentId, diffComparison, {
      source: { documentId, schema: source },
      dialect: "mysql",
      overrides: new Map(),
    });
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const root = createRoot(document.createElement("div"));
    act(() => root.render(createElement(Probe)));
    act(() => root.unmount());
    expect(seen?.dialect).toBe("mysql");
    expect(seen?.result?.alter.sql).toContain("RENAME COLUMN `created` TO `created_at`");
  });
});
