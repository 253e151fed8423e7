// Writes the benchmark schema for one engine to stdout: N tables, each with
// columns of several types, a composite and a single-column index, a check,
// and foreign keys to earlier tables (one of them composite).
const [engine, countText] = process.argv.slice(2);
const n = Number(countText || 1000);
const out = [];
const name = (i) => `t${String(i).padStart(4, "0")}`;
const types = {
  postgres: {
    id: "bigserial",
    int: "integer",
    text: "text",
    vc: "varchar(120)",
    num: "numeric(12,2)",
    ts: "timestamptz",
    bool: "boolean",
    json: "jsonb",
  },
  mysql: {
    id: "BIGINT AUTO_INCREMENT",
    int: "INT",
    text: "TEXT",
    vc: "VARCHAR(120)",
    num: "DECIMAL(12,2)",
    ts: "TIMESTAMP NULL",
    bool: "TINYINT(1)",
    json: "JSON",
  },
  sqlite: {
    id: "INTEGER",
    int: "INTEGER",
    text: "TEXT",
    vc: "VARCHAR(120)",
    num: "NUMERIC(12,2)",
    ts: "TEXT",
    bool: "BOOLEAN",
    json: "TEXT",
  },
}[engine];
if (engine === "mysql") out.push("SET FOREIGN_KEY_CHECKS=0;");
if (engine === "postgres" || engine === "sqlite") out.push("BEGIN;");
for (let i = 0; i < n; i++) {
  const t = name(i);
  const cols = [
    `id ${types.id} PRIMARY KEY`,
    `code ${types.vc} NOT NULL`,
    `region ${types.vc} NOT NULL`,
    `amount ${types.num} DEFAULT 0`,
    `note ${types.text}`,
    `created_at ${types.ts}`,
    `active ${types.bool} DEFAULT ${engine === "mysql" ? "1" : "TRUE"}`,
    `payload ${types.json}`,
    `parent_id ${engine === "mysql" ? "BIGINT" : types.int}`,
    `pair_code ${types.vc}`,
    `pair_region ${types.vc}`,
  ];
  const cons = [`CONSTRAINT ${t}_amount_ok CHECK (amount >= 0)`, `CONSTRAINT ${t}_code_region UNIQUE (code, region)`];
  if (i > 0) {
    const p = name(i - 1);
    cons.push(`CONSTRAINT ${t}_parent_fk FOREIGN KEY (parent_id) REFERENCES ${p} (id) ON DELETE CASCADE`);
    cons.push(`CONSTRAINT ${t}_pair_fk FOREIGN KEY (pair_code, pair_region) REFERENCES ${p} (code, region)`);
  }
  out.push(`CREATE TABLE ${t} (\n  ${cols.concat(cons).join(",\n  ")}\n);`);
  out.push(`CREATE INDEX ${t}_created ON ${t} (created_at);`);
  out.push(`CREATE INDEX ${t}_region_amount ON ${t} (region, amount);`);
}
if (engine === "postgres" || engine === "sqlite") out.push("COMMIT;");
if (engine === "mysql") out.push("SET FOREIGN_KEY_CHECKS=1;");
process.stdout.write(out.join("\n") + "\n");
