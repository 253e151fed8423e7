// Parsing and linting a made-up document while the page is idle, once, so
// that the first document a user opens runs code the engine has already
// compiled: a fresh page's first parse of a large document takes about twice
// as long as its later ones. The work goes in short slices between which
// the page's own tasks run first, and its results are thrown away.
import { startLint, type SchemaLint } from "./lint";
import { DbmlParse } from "./parser";

export interface WarmUpOptions {
  /** Tables of the made-up document. */
  tables?: number;
  /** Times it is parsed and linted. */
  rounds?: number;
  /** Longest a slice holds the page's thread, in milliseconds. */
  sliceMs?: number;
  /** Pause between slices, in milliseconds. */
  pauseMs?: number;
}

export const warmUpDefaults: Required<WarmUpOptions> = { tables: 150, rounds: 4, sliceMs: 6, pauseMs: 8 };

/**
 * A valid document of n tables with the constructs people write: a project,
 * enums, qualified, quoted and aliased names, column settings of every kind,
 * indexes, checks, notes, inline and standalone references, groups, comments.
 */
export function warmUpDocument(n: number): string {
  const out: string[] = [
    "// made up\nProject warm {\n  database_type: 'PostgreSQL'\n  Note: '''\n    Several\n    lines\n  '''\n}",
  ];
  const enums = Math.max(1, Math.floor(n / 10));
  for (let e = 0; e < enums; e++) {
    out.push(`Enum s${e}.state_${e} {\n  new [note: 'first']\n  "in use"\n  done\n}`);
  }
  const name = (i: number) => (i % 5 === 0 ? `s${i % 3}.t_${i}` : i % 11 === 0 ? `"t ${i}"` : `t_${i}`);
  for (let i = 0; i < n; i++) {
    const head = i % 4 === 0 ? ` as a${i} [headercolor: #3498DB, note: 'table ${i}']` : "";
    const lines = [i % 6 === 0 ? `/* table\n   ${i} */` : `// table ${i}`, `Table ${name(i)}${head} {`];
    lines.push("  id bigint [pk, increment]");
    if (i > 0) lines.push(`  parent_id bigint [not null, ref: > ${name((i * 7) % i)}.id]`);
    lines.push(`  code varchar(${20 + (i % 40)}) [unique, not null, note: 'code of ${i}']`);
    lines.push(`  state s${i % enums}.state_${i % enums} [default: 'new']`);
    lines.push(`  amount decimal(10, 2) [default: ${i % 2 ? "0.5" : "-1"}, check: \`amount >= 0\`]`);
    lines.push(`  "full name" "character varying" [null, default: null]`);
    lines.push(`  flag boolean [default: ${i % 2 ? "true" : "false"}]`);
    lines.push(`  tags text[]`);
    lines.push("  created_at timestamp [not null, default: `now()`]");
    lines.push("  indexes {");
    lines.push(`    (code, state) [unique, name: 'ix_${i}']`);
    lines.push("    (`lower(code)`) [type: btree]");
    lines.push("    created_at [note: 'by date']");
    lines.push("  }");
    if (i % 3 === 0) lines.push("  checks {\n    `amount < 100` [name: 'small']\n  }");
    lines.push(i % 2 ? `  Note: 'Table number ${i}'` : `  Note {\n    'Table number ${i}'\n  }`);
    lines.push("}");
    out.push(lines.join("\n"));
  }
  for (let i = 1; i < n; i += 2) {
    out.push(`Ref r_${i}: ${name(i)}.code > ${name((i * 3) % n)}.code [delete: cascade, update: no action]`);
  }
  if (n > 2) out.push(`Ref {\n  ${name(1)}.(id, code) - ${name(2)}.(id, code)\n}`);
  const groups = Math.max(1, Math.floor(n / 20));
  for (let g = 0; g < groups; g++) {
    const members: string[] = [];
    for (let i = g; i < n; i += groups) members.push(`  ${name(i)}`);
    out.push(`TableGroup g_${g} [color: #2ecc71] {\n${members.join("\n")}\n  Note: 'group ${g}'\n}`);
  }
  return out.join("\n\n") + "\n";
}

/** Where the slices run: the page's timers, or a test's. */
export type Later = (work: () => void, ms: number) => void;

/**
 * Parses and lints the made-up document `rounds` times in slices of at most
 * about `sliceMs`, each after `pauseMs` of letting the page run; resolves
 * once done.
 */
export function warmUpParsing(
  options: WarmUpOptions = {},
  later: Later = (work, ms) => setTimeout(work, ms),
): Promise<void> {
  const { tables, rounds, sliceMs, pauseMs } = { ...warmUpDefaults, ...options };
  const text = warmUpDocument(tables);
  let round = 0;
  let parse: DbmlParse | null = null;
  let lint: SchemaLint | null = null;
  return new Promise((resolve) => {
    const slice = () => {
      const deadline = performance.now() + sliceMs;
      try {
        // Every slice gets on, however short.
        do {
          parse ??= new DbmlParse(text);
          if (!lint) {
            if (!parse.run(deadline)) break;
            lint = startLint(parse.result!.schema, { dialect: "postgres" });
          }
          if (!lint.run(deadline)) break;
          parse = null;
          lint = null;
          round++;
        } while (round < rounds && performance.now() < deadline);
      } catch {
        // Only a head start: a fault here must not reach the page.
        round = rounds;
      }
      if (round < rounds) later(slice, pauseMs);
      else resolve();
    };
    if (rounds > 0) later(slice, pauseMs);
    else resolve();
  });
}

let started: Promise<void> | null = null;

/** The page's one warm-up, started on the first call. */
export function warmUpParsingOnce(options?: WarmUpOptions): Promise<void> {
  return (started ??= warmUpParsing(options));
}
