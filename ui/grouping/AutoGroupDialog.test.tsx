// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { usePelkStore } from "../ai/pelk/store";
import { defaultAiSettings, useAiSettingsStore } from "../ai/settings";
import { parseSidecar } from "../dbml";
import { useDocumentStore } from "../document/documentStore";
import { useTabsStore } from "../document/tabsStore";
import { bridgeForTests } from "../platform/bridge";
import { fakeCore, type FakeCore } from "../platform/fakeCore";
import { AutoGroupDialog } from "./AutoGroupDialog";
import { AI_ADOPTED, AI_FAILED, AI_NO_CHANGE, CHANGED_DURING_APPLY, DOCUMENT_CHANGED } from "./useAutoGroup";
import type { LayoutRequest } from "../diagram/layout";
import { layoutWorkerForTests } from "../diagram/layoutClient";

/** A layout worker that answers every table at a fixed place, or waits for the test. */
class FakeWorker {
  static all: FakeWorker[] = [];
  static answerAt: [number, number] | null = [800, 800];
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  request: LayoutRequest | null = null;
  constructor() {
    FakeWorker.all.push(this);
  }
  postMessage(request: LayoutRequest) {
    this.request = request;
    if (FakeWorker.answerAt) queueMicrotask(() => this.reply());
  }
  reply() {
    const positions = Object.fromEntries(request(this).schema.tables.map((t) => [t.id, FakeWorker.answerAt ?? [8, 8]]));
    this.onmessage?.({ data: { positions } } as MessageEvent);
  }
  terminate() {}
}
const request = (w: FakeWorker) => w.request!;

// users–orders and products–categories link up; audit stands alone.
const SHOP = `Table users {
  id integer [pk]
}
Table orders {
  id integer [pk]
  user_id integer [ref: > users.id]
}
Table categories {
  id integer [pk]
}
Table products {
  id integer [pk]
  category_id integer [ref: > categories.id]
}
Table audit {
  id integer [pk]
}
`;
const POSITIONS = { users: [0, 0], orders: [400, 0], categories: [0, 400], products: [400, 400], audit: [800, 0] };
const GROUPED = `${SHOP}TableGroup sales [color: #123456] {
  users
  orders
}
`;

let core: FakeCore;
const docs = () => useDocumentStore.getState();
const onClose = vi.fn();

let opened = 0;
function open(text: string) {
  act(() =>
    useTabsStore.getState().open(`/p/shop${++opened}.dbml`, text, parseSidecar(JSON.stringify({ tables: POSITIONS }))),
  );
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

/** Clicks apply and waits for its edit: the edit's code is a chunk that may still be loading on a slow machine. */
async function applyAndWait() {
  const before = docs().text;
  fireEvent.click(primary()!);
  await waitFor(() => expect(docs().text).not.toBe(before));
  await settle();
}

async function show() {
  render(<AutoGroupDialog onClose={onClose} />);
  await settle();
}

const primary = () => document.querySelector(".modal-footer .button-primary") as HTMLButtonElement | null;
const rowNames = () => [...document.querySelectorAll<HTMLInputElement>(".auto-group-name")].map((i) => i.value);
const rename = (k: number, name: string) =>
  fireEvent.change(screen.getByLabelText(`グループ ${k} の名前`), { target: { value: name } });
const status = () => document.querySelector(".auto-group-ai-status")?.textContent ?? "";
const groupsOfDocument = () => docs().lastGoodSchema.groups.map((g) => [g.name, g.tables.join(" "), g.color ?? null]);

beforeAll(() => {
  core = fakeCore();
  layoutWorkerForTests.set(() => new FakeWorker() as unknown as Worker);
});
afterAll(() => {
  bridgeForTests.setTransport(null);
  layoutWorkerForTests.set(null);
});
beforeEach(() => {
  core.calls.length = 0;
  core.reply("ai_key_get", null);
  core.reply("plugin:event|listen", null);
  FakeWorker.all = [];
  FakeWorker.answerAt = [800, 800];
  onClose.mockReset();
  useAiSettingsStore.getState().setSettings({ ...defaultAiSettings });
  usePelkStore.setState({ enabled: false, hasKey: false, revision: 0, error: "" });
  open(SHOP);
});
afterEach(cleanup);

describe("the proposal and applying it", () => {
  it("applies the computed groups with palette colours and new positions as one undo step", async () => {
    await show();
    expect(rowNames()).toEqual(["categories", "orders"]);
    expect((screen.getByLabelText("すべて組み直す") as HTMLInputElement).disabled).toBe(true);
    expect(status()).toBe("");
    expect(primary()!.textContent).toBe("2 個のグループを作成");
    const before = { text: docs().text, tables: docs().sidecar.tables };
    await applyAndWait();
    expect(onClose).toHaveBeenCalled();
    expect(groupsOfDocument()).toEqual([
      ["categories", "categories products", "#4779ad"],
      ["orders", "orders users", "#aa7848"],
    ]);
    // the layout saw the new groups, and its answer went into the sidecar
    expect(request(FakeWorker.all[0]).schema.groups.map((g) => g.tables.length)).toEqual([2, 2]);
    expect(docs().sidecar.tables.users).toEqual([800, 800]);
    act(() => docs().undo());
    expect({ text: docs().text, tables: docs().sidecar.tables }).toEqual(before);
  });

  it("keeps the positions when relayout is off, and leaves deselected groups out", async () => {
    await show();
    fireEvent.click(screen.getByLabelText("適用後に自動配置する"));
    fireEvent.click(screen.getByLabelText("グループ 1 を採用"));
    expect(primary()!.textContent).toBe("1 個のグループを作成");
    await applyAndWait();
    expect(FakeWorker.all).toEqual([]);
    expect(groupsOfDocument()).toEqual([["orders", "orders users", "#aa7848"]]);
    expect(docs().sidecar.tables.users).toEqual([0, 0]);
  });

  it("checks names: invalid ones block only while selected, twins both show", async () => {
    await show();
    rename(1, "1abc");
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe(
      "英数字と _ を使用し、先頭は英字か _ にしてください",
    );
    expect(primary()!.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("グループ 1 を採用"));
    expect(document.querySelector(".auto-group-error")).toBeNull();
    expect(primary()!.disabled).toBe(false);
    fireEvent.click(screen.getByLabelText("グループ 1 を採用"));
    rename(1, "orders");
    expect([...document.querySelectorAll(".auto-group-error")].map((e) => e.textContent)).toEqual([
      "同じ名前のグループがあります",
      "同じ名前のグループがあります",
    ]);
    expect(primary()!.disabled).toBe(true);
  });

  it("with no links among ungrouped tables shows the empty text and no apply button", async () => {
    open("Table a {\n  id integer\n}\nTable b {\n  id integer\n}\n");
    await show();
    expect(document.querySelector(".auto-group-empty")).not.toBeNull();
    expect(primary()).toBeNull();
  });

  it("regrouping all with no proposal offers to remove every group", async () => {
    open("Table a {\n  id integer\n}\nTable b {\n  id integer\n}\nTableGroup g {\n  a\n}\n");
    await show();
    fireEvent.click(screen.getByLabelText("すべて組み直す"));
    await settle();
    expect(screen.getByRole("region", { name: "消える既存グループ" }).querySelector("code")!.textContent).toBe("g");
    expect(primary()!.textContent).toBe("0 個のグループで組み直す");
    fireEvent.click(screen.getByLabelText("適用後に自動配置する"));
    await applyAndWait();
    expect(groupsOfDocument()).toEqual([]);
  });

  it("regrouping all takes over the existing group's name and colour and lists the moves", async () => {
    open(GROUPED);
    await show();
    fireEvent.click(screen.getByLabelText("すべて組み直す"));
    await settle();
    expect(rowNames()).toEqual(["categories", "sales"]);
    expect([...document.querySelectorAll(".auto-group-badge")].map((b) => b.textContent)).toEqual([
      "新規",
      "引き継ぎ元: sales",
    ]);
    const moves = screen.getByRole("region", { name: "テーブルの移動" });
    expect(moves.querySelector("h3")!.textContent).toBe("テーブルの移動 2");
    expect(moves.querySelectorAll("li")).toHaveLength(2);
  });
});

describe("a document that changes", () => {
  it("typing while the dialog is open disables everything but closing", async () => {
    await show();
    act(() => docs().setText(docs().text + "\n"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(DOCUMENT_CHANGED);
    expect(primary()!.disabled).toBe(true);
    expect((screen.getByLabelText("未分類のみ") as HTMLInputElement).closest("fieldset")!.disabled).toBe(true);
    fireEvent.click(screen.getByText("キャンセル"));
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    ["the text", () => docs().setText(docs().text + "// edit\n")],
    ["a card position", () => docs().setPositions({ audit: [16, 16] }, true)],
  ])("a change of %s during the layout refuses the apply and writes nothing", async (_, change) => {
    FakeWorker.answerAt = null;
    await show();
    const text = docs().text;
    fireEvent.click(primary()!);
    await settle();
    expect(primary()!.textContent).toBe("適用中…");
    act(() => change());
    act(() => FakeWorker.all[0].reply());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(CHANGED_DURING_APPLY);
    expect(onClose).not.toHaveBeenCalled();
    expect(docs().text.startsWith(text.slice(0, 20))).toBe(true);
    expect(docs().lastGoodSchema.groups).toEqual([]);
  });
});

describe("the AI check", () => {
  const settings = { ...defaultAiSettings, provider: "claude-code" as const, model: "" };
  const cliAnswers = (output: string | Error) => {
    core.reply("ai_cli_status", { "claude-code": { available: true, version: "2", reason: null } });
    core.reply("ai_cli_run", () => {
      if (output instanceof Error) throw output.message;
      return { text: "", sidecar: null, resumeId: null, output };
    });
  };
  beforeEach(() => useAiSettingsStore.getState().setSettings(settings));

  it.each([
    ["nothing real to change", { groups: [{ group: "orders", name: "orders" }], moves: [] }, AI_NO_CHANGE],
    ["a failing tool", new Error("boom"), AI_FAILED],
    ["an answer that is not JSON", "no", AI_FAILED],
  ])("reports %s in the status line and keeps the computed proposal", async (_, answer, text) => {
    cliAnswers(answer instanceof Error ? answer : typeof answer === "string" ? answer : JSON.stringify(answer));
    await show();
    expect(status()).toBe(text);
    expect(document.querySelector(".auto-group-ai")).toBeNull();
    expect(rowNames()).toEqual(["categories", "orders"]);
  });

  it("adopting the AI result renames and moves, discarding the user's own edits", async () => {
    cliAnswers(
      JSON.stringify({
        groups: [{ group: "orders", name: "sales" }],
        moves: [
          { table: "audit", group: "orders" },
          { table: "categories", group: "categories" },
        ],
      }),
    );
    await show();
    const proposal = screen.getByRole("region", { name: "AI の提案" });
    expect([...proposal.querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      "名前orders → sales",
      "移動audit → orders",
    ]);
    // a move to the table's own group changes nothing and is not shown
    expect(screen.queryByText("categories → categories")).toBeNull();
    rename(1, "mine");
    fireEvent.click(screen.getByText("AI の提案を採用"));
    expect(status()).toBe(AI_ADOPTED);
    expect(rowNames()).toEqual(["categories", "sales"]);
    expect(document.querySelectorAll(".auto-group-tables")[1].textContent).toBe("ordersusersaudit");
    expect(screen.getAllByText("AI の提案")).toHaveLength(2);
  });
});

describe("the judgement service's estimates", () => {
  const pelkOn = () => usePelkStore.setState({ enabled: true, hasKey: true, revision: 1 });
  const judged = (answers: Record<string, unknown>) => core.reply("pelk_judge", { answers, usage: {} });
  const estimates = () => [...document.querySelectorAll(".auto-group-ai li")].map((li) => li.textContent);

  it("sends nothing while the service is off or has no key", async () => {
    judged({});
    usePelkStore.setState({ enabled: true, hasKey: false });
    await show();
    cleanup();
    usePelkStore.setState({ enabled: false, hasKey: true });
    await show();
    expect(core.calls.filter((c) => c.cmd === "pelk_judge")).toEqual([]);
    expect(screen.queryByText("Pelk の推定")).toBeNull();
  });

  it("shows the estimates, in bold from the threshold, and adopting one moves its table", async () => {
    pelkOn();
    // the only candidate is audit (in no group), offered both groups
    judged({ "0": { type: "choice", choice: "g1", confidence: 0.85 } });
    await show();
    expect(estimates()).toEqual(["audit → orders Pelk 推定 85%採用"]);
    expect(document.querySelector(".auto-group-ai strong")?.textContent).toBe("Pelk 推定 85%");
    fireEvent.click(screen.getByText("採用"));
    expect(document.querySelectorAll(".auto-group-tables")[1].textContent).toBe("ordersusersaudit");
    expect(screen.queryByText("Pelk の推定")).toBeNull();
  });

  it("drops an answer that arrives after the service's settings changed", async () => {
    pelkOn();
    let answer: (value: unknown) => void = () => undefined;
    core.reply("pelk_judge", () => new Promise((resolve) => (answer = resolve)));
    await show();
    act(() => usePelkStore.setState({ revision: 2 }));
    core.reply("pelk_judge", () => new Promise(() => undefined));
    await settle();
    answer({ answers: { "0": { type: "choice", choice: "g0", confidence: 0.9 } }, usage: {} });
    await settle();
    expect(screen.queryByText("Pelk の推定")).toBeNull();
  });
});
