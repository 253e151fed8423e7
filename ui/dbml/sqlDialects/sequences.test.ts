import { describe, expect, it } from "vitest";
import { nextvalSequence, regclassParts, sameSequence, sequenceCreated } from "./sequences";

describe("the sequence a default draws from", () => {
  it.each([
    ["nextval('users_seq'::regclass)", "users_seq"],
    ["  nextval('crm.users_seq'::regclass)  ", "crm.users_seq"],
    // nextval('free_seq'::text), as the catalog gives it back
    ["nextval(('free_seq'::text)::regclass)", "free_seq"],
    ["nextval('\"Odd\"''s'::regclass)", '"Odd"\'s'],
    ["nextval('s')", "s"],
    ["nextval('s'::regclass) + 1", undefined],
    ["(nextval('s'::regclass))::text", undefined],
    ["nextval('s'::regclass)::text", undefined],
    ["nextval('s'::regclass", undefined],
    ["nextval(s)", undefined],
    ["'nextval(''s'')'::text", undefined],
    ["nextval('a' || 'b')", undefined],
  ])("%s", (expression, sequence) => {
    expect(nextvalSequence(expression)).toBe(sequence);
  });

  it.each([
    ["users_seq", ["users_seq"]],
    ["Crm.Users_Seq", ["crm", "users_seq"]],
    ['"Odd\'s"', ["Odd's"]],
    ['app."a.b"', ["app", "a.b"]],
    ['"x""y"', ['x"y']],
    ["a.b.c.d", undefined],
    ["a..b", undefined],
    ['""', undefined],
    ["a; DROP TABLE t", undefined],
  ])("names %s", (text, parts) => {
    expect(regclassParts(text)).toEqual(parts);
  });

  it("takes PostgreSQL's default schema named or not as the same, and quotes each part when it writes one", () => {
    expect(sameSequence(["public", "s"], ["s"])).toBe(true);
    expect(sameSequence(["app", "s"], ["s"])).toBe(false);
    expect(sequenceCreated(["app", 'a"b'], (n) => `"${n.replace(/"/g, '""')}"`)).toBe(
      'CREATE SEQUENCE IF NOT EXISTS "app"."a""b";',
    );
  });
});
