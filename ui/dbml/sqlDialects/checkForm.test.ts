import { describe, expect, it } from "vitest";
import { checkExpressionKey } from "./index";
import { checkForm } from "./checkForm";

// Each check as written, and as PostgreSQL 15's catalog gives it back (pg_get_expr of the
// constraint, on a table with x text, v varchar(10), n int, d date, b boolean).
const SERVER_FORMS: Array<[written: string, server: string]> = [
  ["x IN ('a','b')", "(x = ANY (ARRAY['a'::text, 'b'::text]))"],
  ["v IN ('a','b')", "((v)::text = ANY ((ARRAY['a'::character varying, 'b'::character varying])::text[]))"],
  ["v IN ('a','b')", "((v)::text = ANY (ARRAY[('a'::character varying)::text, ('b'::character varying)::text]))"],
  ["n BETWEEN 1 AND 10", "((n >= 1) AND (n <= 10))"],
  ["x NOT IN ('c')", "(x <> 'c'::text)"],
  ["x LIKE 'a%'", "(x ~~ 'a%'::text)"],
  ["x ILIKE 'A%'", "(x ~~* 'A%'::text)"],
  ["n > 0 AND n < 100 OR n = -1", "(((n > 0) AND (n < 100)) OR (n = '-1'::integer))"],
  ["d > '2020-01-01'", "(d > '2020-01-01'::date)"],
  ["d > DATE '2020-01-01'", "(d > '2020-01-01'::date)"],
  ["x != 'z'", "(x <> 'z'::text)"],
  ["n::text <> ''", "((n)::text <> ''::text)"],
  ["CAST(n AS text) <> ''", "((n)::text <> ''::text)"],
  ["coalesce(\"x\",'') <> 'q'", "(COALESCE(x, ''::text) <> 'q'::text)"],
  ["n in (1,2,3)", "(n = ANY (ARRAY[1, 2, 3]))"],
  ["char_length(v) <= 5", "(char_length((v)::text) <= 5)"],
  ["NOT n = 5", "(NOT (n = 5))"],
  ["n >= 0.5", "((n)::numeric >= 0.5)"],
  ["b = true", "(b = true)"],
  ["NOT (x IS NOT DISTINCT FROM 'zz')", "(NOT (NOT (x IS DISTINCT FROM 'zz'::text)))"],
  ["x SIMILAR TO 'a%'", "(x ~ similar_to_escape('a%'::text))"],
  ["x NOT SIMILAR TO 'a!%%' ESCAPE '!'", "(x !~ similar_to_escape('a!%%'::text, '!'::text))"],
  // An IN list's items that name a column are compared one by one, after the array of the rest.
  ["x IN (y, 'a')", "((x = y) OR (x = 'a'::text))"],
  ["n IN (m, 1, 2)", "((n = ANY (ARRAY[1, 2])) OR (n = m))"],
  ["n NOT IN (1, m, 2)", "((n <> ALL (ARRAY[1, 2])) AND (n <> m))"],
  [
    "CASE WHEN n > 1 THEN x IS NOT NULL END",
    "\nCASE\n    WHEN (n > 1) THEN (x IS NOT NULL)\n    ELSE NULL::boolean\nEND",
  ],
];

// The same on MariaDB 10.11, as information_schema.CHECK_CONSTRAINTS gives them.
const MARIADB_FORMS: Array<[written: string, server: string]> = [
  ["x IN ('a','b')", "`x` in ('a','b')"],
  ["n BETWEEN 1 AND 10", "`n` between 1 and 10"],
  ["(n > 0 AND n < 100) OR n = -1", "`n` > 0 and `n` < 100 or `n` = -1"],
  ["n > 0 AND (n < 5 OR n > 10)", "`n` > 0 and (`n` < 5 or `n` > 10)"],
  ["x LIKE 'a%'", "`x` like 'a%'"],
  ["n != 3", "`n` <> 3"],
  ["CHAR_LENGTH(X) <= 5", "char_length(`x`) <= 5"],
  ['x = "it\'s"', "`x` = 'it''s'"],
  ["x = 'it''s'", "`x` = 'it\\'s'"],
  ["x <> 'a\\\\b'", "`x` <> 'a\\\\b'"],
  ["x LIKE 'a\\_%'", "`x` like 'a\\\\_%'"],
  // A NOT carried inward.
  ["NOT (n = m)", "`n` <> `m`"],
  ["NOT (n > 1 OR m < 2)", "`n` <= 1 and `m` >= 2"],
  ["NOT (n = 1 AND (m = 2 OR m = 3))", "`n` <> 1 or `m` <> 2 and `m` <> 3"],
  ["NOT (x LIKE 'a' OR n = 1)", "`x`  not like 'a' and `n` <> 1"],
  ["NOT (x IS NOT NULL)", "`x` is null"],
  ["NOT (n IN (1,2))", "`n` not in (1,2)"],
  ["NOT (n BETWEEN 1 AND 2)", "`n` not between 1 and 2"],
  ["NOT (NOT (n = 1))", "`n` = 1"],
  ["NOT n", "`n` = 0"],
  ["NOT (n <=> m)", "!(`n` <=> `m`)"],
  ["x NOT REGEXP 'a'", "!(`x` regexp 'a')"],
  // Other names and spellings.
  ["lower(x) = x", "lcase(`x`) = `x`"],
  ["upper(x) IN ('A', 'B')", "ucase(`x`) in ('A','B')"],
  ["length(x) BETWEEN 1 AND 5", "octet_length(`x`) between 1 and 5"],
  ["character_length(x) > 0", "char_length(`x`) > 0"],
  ["mid(x,1,1) <> ''", "substr(`x`,1,1) <> ''"],
  ["ceil(n) > 0", "ceiling(`n`) > 0"],
  ["n % 2 = 0", "`n` MOD 2 = 0"],
  ["mod(n, 2) = 0", "`n` MOD 2 = 0"],
  ["n DIV 2 > 1", "`n` DIV 2 > 1"],
  ["(n > 0) = true", "`n` > 0 = 1"],
  ["-n < 5", "-`n` < 5"],
  ["x RLIKE '^a'", "`x` regexp '^a'"],
  ["n IN (m, 1, 2)", "`n` in (`m`,1,2)"],
];

// Pairs that are different checks, however the server writes either.
const DIFFERENT: Array<[string, string]> = [
  ["x IN ('a','b')", "x IN ('a','c')"],
  ["x IN ('a','b')", "x NOT IN ('a','b')"],
  ["n > 0 AND n < 100 OR n = -1", "n > 0 AND (n < 100 OR n = -1)"],
  ["n = -1", "n = 1"],
  ["n - 1 > 0", "n + 1 > 0"],
  ["x LIKE 'a%'", "x ILIKE 'a%'"],
  ["x = 'It''s'", "x = 'its'"],
  ['"X" > 0', "x > 0"],
  ["n > 0 AND (n < 5 OR n > 10)", "n > 0 AND n < 5 OR n > 10"],
  ["NOT (n = 1)", "n = 1"],
  ["x SIMILAR TO 'a%'", "x NOT SIMILAR TO 'a%'"],
  ["x SIMILAR TO 'a%'", "x SIMILAR TO 'a%' ESCAPE '!'"],
  ["NOT (n > 1 OR m < 2)", "n <= 1 OR m >= 2"],
  ["n IN (m, 1, 2)", "n IN (1, 2)"],
  ["n IN (m, 1)", "n IN (m, 2)"],
  ["x = 'a\\_'", "x = 'a_'"],
];

describe("PostgreSQL's form of a check", () => {
  it.each(SERVER_FORMS)("%s is %s", (written, server) => {
    expect(checkForm(written, "postgres")).toBeDefined();
    expect(checkForm(server, "postgres")).toBe(checkForm(written, "postgres"));
  });

  it.each(MARIADB_FORMS)("on MariaDB, %s is %s", (written, server) => {
    expect(checkForm(written, "mysql")).toBeDefined();
    expect(checkForm(server, "mysql")).toBe(checkForm(written, "mysql"));
  });

  it.each(DIFFERENT)("%s is not %s", (x, y) => {
    for (const dialect of ["postgres", "mysql"] as const)
      expect(checkExpressionKey(x, dialect)).not.toBe(checkExpressionKey(y, dialect));
  });

  // Outside what it reads, the text is compared as before: blanks and case alone.
  it.each(["x IN (SELECT 1)", "EXTRACT(year FROM d) > 2000", "x LIKE 'a' ESCAPE '!'", "n > ("])("leaves %s", (text) => {
    expect(checkForm(text, "postgres")).toBeUndefined();
    expect(checkExpressionKey(text, "postgres")).toBe(checkExpressionKey(` ${text.replace(/ /g, "\n  ")}`, "postgres"));
  });
});
