import { beforeEach, describe, expect, it } from "vitest";
import { parseDbml } from "../../dbml";
import { pelkFakeCore } from "./testing";
import { semanticLint, semanticLintCacheForTests } from "./semanticLint";
import { usePelkStore } from "./store";

const fake = pelkFakeCore(1);
beforeEach(() => {
  semanticLintCacheForTests.clear();
});

const people = () => parseDbml("Table people {\n  email integer\n  born text [note: 'a date']\n}\n").schema;
type Sent = { questions: Record<string, { instructions: string; type: string }> };
const asked = () =>
  fake.core.calls
    .filter((c) => c.cmd === "pelk_judge")
    .flatMap((c) => Object.values((c.args as Sent).questions).map((q) => `${q.type}:${q.instructions.slice(18, 50)}`));
const run = (disabled: string[] = []) => semanticLint(people(), disabled, new AbortController().signal);

describe("semanticLint", () => {
  it("asks every rule per column, the note rule only for columns with a note, and reports what passes the thresholds", async () => {
    fake.core.reply("pelk_judge", {
      answers: {
        "0": { type: "score", score: 1.5 },
        "1": { type: "noul", noul: 0.95 },
        "2": { type: "score", score: 1.49 },
        "3": { type: "noul", noul: 0.8 },
        "4": { type: "noul", noul: 0.79 },
      },
    });
    const found = await run();
    expect(asked()).toHaveLength(5);
    expect(asked()[3]).toContain("noul:");
    expect(found).toEqual([
      {
        code: "QVL009",
        message: "people.email: name-type-mismatch",
        severity: "warning",
        table: "people",
        column: "email",
      },
      { code: "QVL011", message: "people.email: pii-column", severity: "warning", table: "people", column: "email" },
      {
        code: "QVL010",
        message: "people.born: note-type-contradiction",
        severity: "warning",
        table: "people",
        column: "born",
      },
    ]);
  });

  it("leaves a disabled code out of the questions", async () => {
    fake.core.reply("pelk_judge", { answers: {} });
    await run(["QVL011"]);
    expect(asked()).toHaveLength(3);
    expect(asked().some((q) => q.includes("personally"))).toBe(false);
  });

  it("does not ask again for a fully answered schema, but does after an unanswered question", async () => {
    const all = {
      answers: Object.fromEntries(
        [0, 1, 2, 3, 4].map((i) => [
          String(i),
          { type: i === 0 || i === 2 ? "score" : "noul", ...(i === 0 || i === 2 ? { score: 0 } : { noul: 0 }) },
        ]),
      ),
    };
    fake.core.reply("pelk_judge", all);
    await run();
    await run();
    expect(fake.core.calls.filter((c) => c.cmd === "pelk_judge")).toHaveLength(1);
    // another set of disabled codes is another question
    fake.core.calls.length = 0;
    fake.core.reply("pelk_judge", { answers: { "0": { type: "score", score: 0 } } });
    await run(["QVL010"]);
    await run(["QVL010"]);
    expect(fake.core.calls.filter((c) => c.cmd === "pelk_judge")).toHaveLength(2);
  });

  it("answers nothing and sends nothing while the service is off", async () => {
    usePelkStore.setState({ enabled: false });
    expect(await run()).toEqual([]);
    expect(fake.core.calls).toEqual([]);
  });
});
