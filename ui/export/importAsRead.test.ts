// Hand-written scripts through the SQL-file import, each against the table a read of the database
// that script makes gives back (checked on the real servers), compared as the diff compares them.
import { describe, expect, it } from "vitest";
import { keysWrittenOnce, parseDbml } from "../dbml";
import { diffSchemas } from "../diff";
import { summary } from "../diff/testing";
import { importSql } from "../import/importSql";
import type { ImportDialect } from "../import/statementScanner";

/** The real importer takes seconds to load and, on a busy machine, to read a script. */
const IMPORT_TIMEOUT_MS = 120_000;

const real = (text: string, dialect: ImportDialect) => importSql(text, dialect);

describe(
  "importSql on a hand-written script, as a read of the database it makes gives it",
  { timeout: IMPORT_TIMEOUT_MS },
  () => {
    // The script, and the table as a read of the server gives it back.
    it.each<[ImportDialect, string, string, string]>([
      [
        "postgres",
        "float, and numeric with a precision alone",
        "CREATE TABLE t (a FLOAT, b float(10), c float(40), d numeric(20), e decimal(8) DEFAULT '7');",
        'Table t { a "double precision"\n b real\n c "double precision"\n d "numeric(20,0)"\n e "numeric(8,0)" [default: `\'7\'::numeric`] }',
      ],
      [
        "postgres",
        "a truth value's words and a float's digits",
        `CREATE TABLE t (a BOOL DEFAULT 'f', b boolean DEFAULT 'YES', c boolean NOT NULL DEFAULT ' of ', d boolean DEFAULT '1',
        e DOUBLE PRECISION DEFAULT '0.0000', f real DEFAULT '1.50', j real DEFAULT '0.3333333333', g integer DEFAULT '007', h numeric(6,2) DEFAULT '1.50',
        i text DEFAULT 'no');`,
        `Table t { a boolean [default: false]\n b boolean [default: true]\n c boolean [not null, default: false]
        d boolean [default: true]\n e "double precision" [default: \`'0'::double precision\`]
        f real [default: \`'1.5'::real\`]\n j real [default: \`'0.33333334'::real\`]\n g integer [default: 7]\n h "numeric(6,2)" [default: 1.50]
        i text [default: \`'no'::text\`] }`,
      ],
      [
        "mysql",
        "MariaDB's synonyms, quoted numbers and a BINARY's padding",
        "CREATE TABLE t (a int2 NOT NULL DEFAULT 0, b int1, c middleint, d fixed(9), e decimal(10,2) DEFAULT '0.00', f double DEFAULT '1.50', g binary(4) DEFAULT '', h varbinary(4) DEFAULT 'x', i varchar(4) DEFAULT '0.0');",
        `Table t { a smallint(6) [not null, default: 0]\n b tinyint(4)\n c mediumint(9)\n d "decimal(9,0)"\n e "decimal(10,2)" [default: 0.00]\n f double [default: 1.5]\n g binary(4) [default: '${"\u0000".repeat(4)}']\n h varbinary(4) [default: 'x']\n i varchar(4) [default: '0.0'] }`,
      ],
      [
        "mysql",
        "a prefix that holds its whole column, an index type before ON, a bare NUMERIC and character(n)",
        "CREATE TABLE t (a varchar(20), b text, c char(4), n NUMERIC, ch character(1), PRIMARY KEY (a(20), c));\n" +
          "CREATE UNIQUE INDEX u USING BTREE ON t (b(10), a(20) DESC);\nCREATE INDEX v ON t (c(2));",
        'Table t { a varchar(20) [not null]\n b text\n c char(4) [not null]\n n "decimal(10,0)"\n ch char(1)\n' +
          "  indexes { (a, c) [unique, pk, name: 'PRIMARY']\n (`\\`b\\`(10)`, `\\`a\\` DESC`) [unique, name: 'u', type: btree]\n" +
          "  `\\`c\\`(2)` [name: 'v', type: btree] } }",
      ],
      [
        "postgres",
        "a CHAR or VARCHAR column an index key hands to a function of text, cast to text",
        'CREATE TABLE t (name varchar(20), code char(3), body text, "Mixed" varchar(5));\n' +
          'CREATE INDEX a ON t (LOWER(Name));\nCREATE INDEX b ON t (upper(code), lower(body), substr("Mixed", 1, 2));',
        "Table t { name varchar(20)\n code char(3)\n body text\n Mixed varchar(5)\n indexes { `lower((name)::text)` [name: 'a']\n" +
          "  (`upper((code)::text)`, `lower(body)`, `substr((\"Mixed\")::text, 1, 2)`) [name: 'b'] } }",
      ],
      [
        "postgres",
        "key and reference columns named with the importer's own words",
        "CREATE TABLE p (info int PRIMARY KEY, sequence int, UNIQUE (sequence, info));\n" +
          "CREATE TABLE c (id int, info int REFERENCES p (info), CONSTRAINT k UNIQUE (info), FOREIGN KEY (id) REFERENCES p (info));",
        "Table p { info integer [pk]\n sequence integer\n indexes { (sequence, info) [unique, name: 'p_sequence_info_key'] } }\n" +
          "Table c { id integer\n info integer\n indexes { info [unique, name: 'k'] } }\n" +
          "Ref c_info_fkey: c.info > p.info\nRef c_id_fkey: c.id > p.info",
      ],
      [
        "mysql",
        "key and reference columns named with the importer's own words",
        "CREATE TABLE p (sequence int, value varchar(9), PRIMARY KEY (sequence), KEY v (value, sequence));\n" +
          "CREATE TABLE c (sequence int, FOREIGN KEY (sequence) REFERENCES p (sequence));",
        "Table p { sequence int(11) [pk]\n value varchar(9)\n indexes { (value, sequence) [name: 'v'] } }\n" +
          "Table c { sequence int(11)\n indexes { sequence [name: 'sequence'] } }\nRef c_ibfk_1: c.sequence > p.sequence",
      ],
    ])("%s: %s", async (dialect, _what, script, read) => {
      const { schema, skipped } = await real(script, dialect);
      expect(skipped).toEqual([]);
      const { schema: live, diagnostics } = parseDbml(`Project p { database_type: '${dialect}' }\n${read}`);
      expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
      // As the import opens it: each key once.
      expect(diffSchemas(live, keysWrittenOnce(schema, dialect), dialect).map(summary)).toEqual([]);
    });
  },
);
