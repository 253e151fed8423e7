// Deterministic DBML documents of n tables for the DBML benchmarks: columns,
// indexes, references, enums, groups and notes.

/** Small deterministic generator, so every run measures the same documents. */
function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const TYPES = [
  "varchar(255)",
  "integer",
  "bigint",
  "decimal(10, 2)",
  "timestamp",
  "boolean",
  "text",
  '"double precision"',
];

export function generate(n: number): string {
  const r = rng(n);
  const pick = <T>(xs: readonly T[]) => xs[Math.floor(r() * xs.length)];
  const out: string[] = [];
  out.push("Project bench {\n  database_type: 'PostgreSQL'\n  Note: 'generated for the benchmark'\n}");
  const enums = Math.max(1, Math.floor(n / 20));
  for (let e = 0; e < enums; e++) {
    const values = Array.from({ length: 5 }, (_, v) => `  value_${v}${v === 0 ? " [note: 'first']" : ""}`);
    out.push(`Enum status_${e} {\n${values.join("\n")}\n}`);
  }
  const name = (i: number) => (i % 10 === 0 ? `sales.table_${i}` : `table_${i}`);
  for (let i = 0; i < n; i++) {
    const lines = [`// table ${i}`, `Table ${name(i)}${i % 7 === 0 ? " [headercolor: #3498DB]" : ""} {`];
    lines.push("  id bigint [pk, increment]");
    if (i > 0) lines.push(`  parent_id bigint [not null, ref: > ${name(Math.floor(r() * i))}.id]`);
    lines.push(`  code varchar(40) [unique, not null, note: 'code of ${i}']`);
    lines.push(`  status status_${i % enums} [default: 'value_0']`);
    const extra = 3 + Math.floor(r() * 6);
    for (let c = 0; c < extra; c++) {
      const settings = c % 3 === 0 ? " [default: `now()`]" : c % 3 === 1 ? " [note: 'a column']" : "";
      lines.push(`  col_${c} ${pick(TYPES)}${settings}`);
    }
    lines.push("  created_at timestamp [not null, default: `now()`]");
    lines.push("  indexes {");
    lines.push(`    (code, status) [unique, name: 'ix_${i}_code_status']`);
    lines.push("    created_at [type: btree]");
    lines.push("  }");
    lines.push(`  Note: 'Table number ${i}'`);
    lines.push("}");
    out.push(lines.join("\n"));
  }
  for (let i = 1; i < n; i += 3) {
    out.push(`Ref fk_${i}: ${name(i)}.col_0 > ${name(Math.floor(r() * n))}.id [delete: cascade]`);
  }
  const groups = Math.max(1, Math.floor(n / 25));
  for (let g = 0; g < groups; g++) {
    const members = [];
    for (let i = g; i < n; i += groups) members.push(`  ${name(i)}`);
    out.push(`TableGroup group_${g} [color: #2ecc71] {\n${members.join("\n")}\n  Note: 'group ${g}'\n}`);
  }
  return out.join("\n\n") + "\n";
}
