import { describe, expect, it } from "vitest";
import { parseDbml, parseSidecar } from "../../dbml";
import { useDocumentStore } from "../../document/documentStore";
import { documentValue, useTabsStore } from "../../document/tabsStore";
import type { Reply } from "../../platform/fakeCore";
import { pelkFakeCore } from "./testing";
import { inferRefsNow, inferUndeclaredRefs, nameScore, undeclaredRefSources } from "./inferRefs";
import { judgements } from "./judgements";
import { usePelkStore } from "./store";

const fake = pelkFakeCore(1);

const dbml = (text: string) => parseDbml(text).schema;
const crm = dbml(`Table orders {
  id integer
  customer_id integer
  country_code integer
  user_id integer [ref: > users.id]
}
Table customers {
  id integer [pk]
}
Table customer_notes {
  id integer [pk]
}
Table countries {
  id integer [pk]
  code integer [unique]
}
Table regions {
  id integer [pk]
  code integer
}
Table users {
  id integer [pk]
}
Table composite {
  a integer [pk]
  b integer [pk]
}
`);
const sent = () => fake.core.calls.filter((c) => c.cmd === "pelk_judge");

describe("undeclaredRefSources", () => {
  it("offers customer_id the closest names first and only single-key tables", () => {
    const source = undeclaredRefSources(crm).find((s) => s.column === "customer_id")!;
    expect(source.targets.slice(0, 2)).toEqual([
      { table: "customers", column: "id" },
      { table: "customer_notes", column: "id" },
    ]);
    expect(source.targets.map((t) => t.table)).not.toContain("composite");
    expect([nameScore("customers", "customer"), nameScore("customer_notes", "customer")]).toEqual([3, 2]);
  });

  it("offers a _code column only tables with a unique or key column named code, and skips declared refs", () => {
    const sources = undeclaredRefSources(crm);
    expect(sources.find((s) => s.column === "country_code")!.targets).toEqual([{ table: "countries", column: "code" }]);
    expect(sources.map((s) => s.column)).not.toContain("user_id");
  });

  it("takes a code column that is the only part of a unique index, and keeps at most 15 targets", () => {
    const wide = dbml(
      `Table a {
  zone_code integer
  thing_id integer
}
Table zones {
  id integer [pk]
  code integer
  indexes {
    code [unique]
  }
}
` +
        Array.from(
          { length: 20 },
          (_, i) => `Table t${i} {
  id integer [pk]
}
`,
        ).join(""),
    );
    const sources = undeclaredRefSources(wide);
    expect(sources[0].targets).toEqual([{ table: "zones", column: "code" }]);
    expect(sources[1].targets).toHaveLength(15);
  });
});

describe("inferUndeclaredRefs on scripted answers", () => {
  const one = dbml("Table orders {\n  id integer\n  customer_id integer\n}\nTable customers {\n  id integer [pk]\n}\n");
  it.each<[string, Reply, number | null]>([
    ["a confident choice", { answers: { "0": { type: "choice", choice: "t0", confidence: 0.7 } } }, 0.7],
    ["a choice below the threshold", { answers: { "0": { type: "choice", choice: "t0", confidence: 0.69 } } }, null],
    ["none", { answers: { "0": { type: "choice", choice: "none", confidence: 0.99 } } }, null],
    ["an option that is not offered", { answers: { "0": { type: "choice", choice: "t7", confidence: 0.9 } } }, null],
    ["an answer of another type", { answers: { "0": { type: "noul", noul: 1 } } }, null],
    ["a failing request", () => Promise.reject({ kind: "Io", message: "Pelk に接続できません" }), null],
  ])("%s", async (_, reply, confidence) => {
    fake.core.reply("pelk_judge", reply);
    const found = await inferUndeclaredRefs(one, new AbortController().signal);
    expect(found).toEqual(
      confidence === null
        ? []
        : [
            {
              id: "pelk:orders:customer_id",
              from: { table: "orders", columns: ["customer_id"] },
              to: { table: "customers", columns: ["id"] },
              cardinality: "n-1",
              inline: false,
              confidence,
            },
          ],
    );
  });

  it("asks with the source, the targets and the option texts", async () => {
    fake.core.reply("pelk_judge", { answers: {} });
    await inferUndeclaredRefs(one, new AbortController().signal);
    const { state, questions } = sent()[0].args as {
      state: Record<string, { source: unknown }>;
      questions: Record<string, { criteria: unknown }>;
    };
    expect(state["0"].source).toEqual({ table: "orders", column: "customer_id" });
    expect(questions["0"].criteria).toEqual({ none: "No matching target", t0: "customers.id" });
  });
});

describe("inferRefsNow", () => {
  const DOC = "Table orders {\n  id integer [pk]\n  customer_id integer\n}\nTable customers {\n  id integer [pk]\n}\n";
  let opened = 0;
  const open = () => useTabsStore.getState().open(`/p/infer${++opened}.dbml`, DOC, parseSidecar(null));
  const docs = () => useDocumentStore.getState();
  const found = () => documentValue(docs().documentId, judgements);
  const confident = { answers: { "0": { type: "choice", choice: "t0", confidence: 0.9 } } };

  it("stores the inferred references of the live document", async () => {
    open();
    fake.core.reply("pelk_judge", confident);
    await inferRefsNow();
    expect(found().inferredRefs.map((r) => r.id)).toEqual(["pelk:orders:customer_id"]);
  });

  it.each([
    ["the text changes", () => docs().setText(DOC + "\n")],
    ["another document opens", () => open()],
    ["the service's settings change", () => usePelkStore.setState({ revision: 7 })],
  ])("stores nothing when %s meanwhile", async (_, change) => {
    open();
    fake.core.reply("pelk_judge", () => {
      change();
      return confident;
    });
    await inferRefsNow();
    expect(found().inferredRefs).toEqual([]);
  });

  it("sends nothing while the service is off, has no key or the document is stale", async () => {
    open();
    fake.core.reply("pelk_judge", confident);
    usePelkStore.setState({ enabled: false });
    await inferRefsNow();
    usePelkStore.setState({ enabled: true, hasKey: false });
    await inferRefsNow();
    usePelkStore.setState({ hasKey: true });
    docs().setText("Table broken {");
    await inferRefsNow();
    expect(sent()).toEqual([]);
  });
});
