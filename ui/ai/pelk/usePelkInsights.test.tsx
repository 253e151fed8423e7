// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { parseSidecar } from "../../dbml";
import { useDocumentStore } from "../../document/documentStore";
import { documentValue, useTabsStore } from "../../document/tabsStore";
import { bridgeForTests } from "../../platform/bridge";
import { fakeCore, type FakeCore } from "../../platform/fakeCore";
import { PelkSettings } from "./PelkSettings";
import { semanticLintCacheForTests } from "./semanticLint";
import { judgements, setJudgements } from "./judgements";
import { usePelkStore } from "./store";
import { usePelkInsights } from "./usePelkInsights";

let core: FakeCore;
const docs = () => useDocumentStore.getState();
const found = () => documentValue(docs().documentId, judgements);
/** The settings' line about the stored key. */
const keyNote = () => screen.getByText(/^Pelk キー(保存済み|未登録)$/).textContent;
const DOC = "Table people {\n  email text\n}\n";
let opened = 0;
const open = (text = DOC) =>
  act(() => useTabsStore.getState().open(`/p/insights${++opened}.dbml`, text, parseSidecar(null)));
const pii = { answers: { "0": { type: "score", score: 0 }, "1": { type: "noul", noul: 0.9 } } };
const inferred = {
  id: "pelk:people:x_id",
  from: { table: "people", columns: ["x_id"] },
  to: { table: "x", columns: ["id"] },
  cardinality: "n-1" as const,
  inline: false,
  confidence: 0.9,
};

function Host() {
  usePelkInsights();
  return <PelkSettings />;
}

async function settle() {
  await act(async () => {
    // The hook loads the lint and the rename judgement when first used: a load
    // on a busy machine can outlast any number of turns, so wait for the same
    // modules, then for the work they start.
    await Promise.all([import("./semanticLint"), import("./renames")]);
    for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

beforeAll(() => {
  core = fakeCore();
});
afterAll(() => bridgeForTests.setTransport(null));
beforeEach(() => {
  core.calls.length = 0;
  semanticLintCacheForTests.clear();
  localStorage.setItem("quarvel.pelk.enabled", "true");
  usePelkStore.setState({ enabled: true, hasKey: false, revision: 0, error: "" });
  core.reply("pelk_key_status", true);
  core.reply("pelk_judge", pii);
  open();
});
afterEach(cleanup);

describe("usePelkInsights", () => {
  it("asks for the key status on mount and then lints the document", async () => {
    render(<Host />);
    await settle();
    expect(core.calls[0].cmd).toBe("pelk_key_status");
    expect(found().semanticDiagnostics.map((d) => d.message)).toEqual(["people.email: pii-column"]);
    expect(keyNote()).toBe("Pelk キー保存済み");
  });

  it("unticking the service clears its results at once and discards answers still arriving", async () => {
    let answer: (value: unknown) => void = () => undefined;
    core.reply("pelk_judge", () => new Promise((resolve) => (answer = resolve)));
    render(<Host />);
    await settle();
    act(() =>
      setJudgements(docs().documentId, {
        semanticDiagnostics: [{ code: "QVL011", severity: "warning", message: "old" }],
        inferredRefs: [inferred],
      }),
    );
    fireEvent.click(screen.getByLabelText("Pelk 判断支援を有効にする"));
    await settle();
    expect(localStorage.getItem("quarvel.pelk.enabled")).toBe("false");
    expect(found().semanticDiagnostics).toEqual([]);
    expect(found().inferredRefs).toEqual([]);
    answer(pii);
    await settle();
    expect(found().semanticDiagnostics).toEqual([]);
  });

  it("an edit of the schema clears the inferred references and lints the new schema", async () => {
    render(<Host />);
    await settle();
    act(() => setJudgements(docs().documentId, { inferredRefs: [inferred] }));
    act(() => {
      docs().setText(DOC.replace("email", "mail"));
      docs().parseText();
    });
    await settle();
    expect(found().inferredRefs).toEqual([]);
    // Linting the new schema can take more turns than settle gives on a busy machine.
    await waitFor(() => expect(found().semanticDiagnostics.map((d) => d.message)).toEqual(["people.mail: pii-column"]));
  });

  it("drops a lint answer that arrives after another document became current", async () => {
    let answer: (value: unknown) => void = () => undefined;
    core.reply("pelk_judge", () => new Promise((resolve) => (answer = resolve)));
    render(<Host />);
    await settle();
    const first = docs().documentId;
    core.reply("pelk_judge", () => new Promise(() => undefined));
    open("Table other {\n  id integer\n}\n");
    answer(pii);
    await settle();
    expect(docs().documentId).not.toBe(first);
    expect(found().semanticDiagnostics).toEqual([]);
  });

  it("sends nothing while the service is off", async () => {
    usePelkStore.setState({ enabled: false });
    localStorage.setItem("quarvel.pelk.enabled", "false");
    render(<Host />);
    await settle();
    expect(core.calls.map((c) => c.cmd)).toEqual(["pelk_key_status"]);
  });
});

describe("PelkSettings", () => {
  it("stores the trimmed key, forgets the old one first and asks the status again", async () => {
    core.reply("pelk_key_status", false, true);
    core.reply("pelk_key_set", null);
    render(<Host />);
    await settle();
    expect(keyNote()).toBe("Pelk キー未登録");
    const save = screen.getByText("Pelk キーを保存") as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Pelk API キー"), { target: { value: "  pk-secret \n" } });
    const revision = usePelkStore.getState().revision;
    fireEvent.click(save);
    expect(usePelkStore.getState().revision).toBe(revision + 1);
    await settle();
    expect(core.calls.find((c) => c.cmd === "pelk_key_set")!.args).toEqual({ key: "pk-secret" });
    expect((screen.getByLabelText("Pelk API キー") as HTMLInputElement).value).toBe("");
    expect(keyNote()).toBe("Pelk キー保存済み");
  });

  it.each([
    ["a failed delete", "pelk_key_delete", "Pelk キーを削除", "Pelk のキーを更新できません"],
    ["a failed status check", "pelk_key_status", null, "Pelk のキーを確認できません"],
  ])("shows %s", async (_, cmd, button, text) => {
    core.reply("pelk_key_delete", () => {
      throw { kind: "Auth", message: "Cannot delete API key" };
    });
    if (cmd === "pelk_key_status")
      core.reply("pelk_key_status", () => {
        throw { kind: "Auth", message: "Cannot read API key" };
      });
    render(<Host />);
    await settle();
    if (button) fireEvent.click(screen.getByText(button));
    await settle();
    expect(screen.getByRole("status").textContent).toBe(text);
  });
});
