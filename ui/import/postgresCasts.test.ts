import { describe, expect, it } from "vitest";
import { serverExpression, type PgType } from "./postgresCasts";

const COLUMNS = new Map<string, PgType>([
  ["name", "varchar"],
  ["code", "bpchar"],
  ["body", "text"],
  ["n", "int4"],
  ["Mixed", "varchar"],
  ["j", "jsonb"],
]);

describe("serverExpression", () => {
  // As an index key; each checked against PostgreSQL 15 in postgresAsRead.servers.test.ts.
  it.each([
    ["LOWER(Name)", "lower(name::text)"],
    ["name || 'x' || code", "((name::text || 'x'::text) || code::text)"],
    ["\"Mixed\" = 'a' AND n > -1", "(\"Mixed\"::text = 'a'::text AND n > '-1'::integer)"],
    ["code LIKE 'a%'", "(code ~~ 'a%'::text)"],
    ["CASE WHEN n = 1 THEN name END", "(CASE WHEN n = 1 THEN name ELSE NULL::character varying END)"],
    ["lower(name) DESC NULLS LAST", "lower(name::text) DESC NULLS LAST"],
    ["(name || body) text_pattern_ops", "(name::text || body) text_pattern_ops"],
    ["name DESC", "name DESC"],
  ])("%s", (written, server) => {
    expect(serverExpression(written, COLUMNS, { key: true })).toBe(server);
  });

  // What the text alone does not settle is left as written.
  it.each([
    ["a function the server's catalog alone knows", "my_lower(name)"],
    ["a column the table lacks", "lower(other)"],
    ["an IN list", "name IN ('a', 'b')"],
    ["a collation", "name COLLATE \"C\" || 'x'"],
    ["an escape string", "name || E'\\t'"],
    ["a qualified function", "public.lower(name)"],
    ["an operator of other types", "n || 1"],
    ["a JSON value's || of its own", "j || '{}'"],
    ["a subquery", "(SELECT 1)"],
  ])("leaves %s", (_what, written) => {
    expect(serverExpression(written, COLUMNS, { key: true })).toBeUndefined();
  });

  it("resolves a default's literals, and refuses options after it", () => {
    expect(serverExpression("lower('X')", new Map())).toBe("lower('X'::text)");
    expect(serverExpression("'a' || 'b'", new Map())).toBe("'a'::text || 'b'::text");
    expect(serverExpression("''::character varying", new Map())).toBeUndefined();
    expect(serverExpression("lower('X') DESC", new Map())).toBeUndefined();
  });
});
