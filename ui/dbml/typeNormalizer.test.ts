import { describe, expect, it } from "vitest";
import type { ColumnType, Dialect } from "./model";
import { convertType, normalizeType, reservedWords } from "./typeNormalizer";

describe("normalizeType", () => {
  it.each<[Dialect, string, string]>([
    ["postgres", "TIMESTAMP(3) WITH TIME ZONE", "timestamp(3) with time zone"],
    ["postgres", "timestamp(6)", "timestamp(6) without time zone"],
    ["postgres", "timestamptz(3)", "timestamp(3) with time zone"],
    ["postgres", "timestamp", "timestamp without time zone"],
    ["postgres", "timestamp  without   time zone", "timestamp without time zone"],
    ["postgres", "timestamptz", "timestamp with time zone"],
    ["postgres", "timetz", "time with time zone"],
    ["postgres", "character varying(255)", "varchar(255)"],
    ["postgres", "int4[]", "integer[]"],
    ["postgres", "serial", "integer"],
    ["postgres", "serial2", "smallint"],
    ["postgres", "decimal(10, 2)", "numeric(10,2)"],
    // A precision alone is a scale of 0; float is double precision unless its bits fit real.
    ["postgres", "numeric(20)", "numeric(20,0)"],
    ["postgres", "NUMERIC", "numeric"],
    ["postgres", "FLOAT", "double precision"],
    ["postgres", "float(24)", "real"],
    ["postgres", "float(25)", "double precision"],
    ["postgres", "float8", "double precision"],
    ["mysql", "decimal(12)", "decimal(12,0)"],
    ["mysql", "fixed(8,2)", "decimal(8,2)"],
    ["mysql", "NUMERIC", "decimal(10,0)"],
    ["mysql", "character(1)", "char(1)"],
    // MariaDB's synonyms, which it reads back by their own names.
    ["mysql", "int2", "smallint"],
    ["mysql", "INT1(4)", "tinyint"],
    ["mysql", "middleint", "mediumint"],
    ["mysql", "int3 unsigned", "mediumint unsigned"],
    ["mysql", "float8", "double"],
    ["sqlite", "numeric(20)", "numeric"],
    ["postgres", "VARCHAR ( 20 )", "varchar(20)"],
    ["postgres", "(x)", "(x)"],
    ["postgres", "   ", ""],
    ["postgres", "varchar(10", "varchar(10"],
    // An integer's display width is no part of its type, unless ZEROFILL pads to it or tinyint(1) says a truth value.
    ["mysql", "INT(11)", "int"],
    ["mysql", "bigint(20)", "bigint"],
    ["mysql", "int(10) unsigned", "int unsigned"],
    ["mysql", "int(5) unsigned zerofill", "int(5)unsigned zerofill"],
    // The same attributes after a synonym written without a width, as Django writes its positive integers.
    ["mysql", "integer UNSIGNED", "int unsigned"],
    ["mysql", "smallint unsigned", "smallint unsigned"],
    ["mysql", "int unsigned zerofill", "int unsigned zerofill"],
    ["mysql", "tinyint(1)", "tinyint(1)"],
    ["mysql", "tinyint(4)", "tinyint"],
    // A VARCHAR longer than utf8mb4 holds is the text type MariaDB makes of it.
    ["mysql", "varchar(16383)", "varchar(16383)"],
    ["mysql", "VARCHAR(64000)", "mediumtext"],
    ["mysql", "character varying(5000000)", "longtext"],
    ["mysql", "integer", "int"],
    ["mysql", "bool", "tinyint(1)"],
    ["mysql", "double precision", "double"],
    ["sqlite", "VARCHAR(255)", "text"],
    ["sqlite", "decimal(10,2)", "numeric"],
    ["sqlite", "bigint", "integer"],
    ["sqlite", "tinyint", "integer"],
    ["sqlite", "datetime(3)", "datetime(3)"],
    ["mssql", "national character varying(50)", "nvarchar(50)"],
    ["mssql", "numeric(18,4)", "decimal(18,4)"],
    // Inherited object keys are no aliases.
    ["postgres", "constructor", "constructor"],
    ["mysql", "__proto__", "__proto__"],
  ])("%s %j → %j", (dialect, input, expected) => {
    expect(normalizeType(input, dialect)).toBe(expected);
  });

  it("reads a quoted ColumnType from its parts and any other from its raw text", () => {
    const quoted: ColumnType = { raw: '"double precision"', base: "double precision", args: [], array: false };
    expect(normalizeType(quoted, "postgres")).toBe("double precision");
    const quotedArgs: ColumnType = {
      raw: '"character varying"(12)[]',
      base: "character varying",
      args: ["12"],
      array: true,
    };
    expect(normalizeType(quotedArgs, "postgres")).toBe("varchar(12)[]");
    const plain: ColumnType = { raw: "Int4", base: "ignored", args: [], array: false };
    expect(normalizeType(plain, "postgres")).toBe("integer");
  });

  it("makes spellings of one type equal and keeps the time-zone phrase apart", () => {
    const same = (d: Dialect, a: string, b: string) => expect(normalizeType(a, d)).toBe(normalizeType(b, d));
    same("postgres", "int4", "INTEGER");
    same("mysql", "int", "integer");
    same("sqlite", "int", "bigint");
    same("postgres", "timestamp", "timestamp without time zone");
    same("postgres", "timestamptz", "timestamp with time zone");
    expect(normalizeType("timestamp(3)", "postgres").replace("without", "with")).toBe(
      normalizeType("timestamptz(3)", "postgres"),
    );
  });
});

describe("convertType", () => {
  const lossy = (type: string, converted: string, target: Dialect) =>
    `${type} is represented as ${converted} in ${target}; native semantics are not preserved.`;

  // [source, input, target, type, warning?]
  it.each<[Dialect, string, Dialect, string, boolean?]>([
    // postgres →
    ["postgres", "varchar(255)", "mysql", "varchar(255)"],
    ["postgres", "numeric(10,2)", "mysql", "decimal(10,2)"],
    ["postgres", "uuid", "mysql", "char(36)"],
    ["postgres", "timestamptz", "mysql", "timestamp", true],
    ["postgres", "timestamptz(3)", "mysql", "timestamp(3)", true],
    ["postgres", "timestamptz(3)", "mssql", "datetimeoffset(3)"],
    ["postgres", "timestamp", "mssql", "datetime2"],
    ["postgres", "jsonb", "mysql", "json", true],
    ["postgres", "json", "mysql", "json"],
    ["postgres", "serial", "mysql", "int"],
    ["postgres", "serial2", "mysql", "smallint"],
    ["postgres", "bytea", "mssql", "varbinary(max)"],
    ["postgres", "text", "mssql", "nvarchar(max)", true],
    ["postgres", "json", "mssql", "nvarchar(max)", true],
    ["postgres", "text", "sqlite", "text", true],
    ["postgres", "varchar(40)", "sqlite", "text", true],
    ["postgres", "boolean", "sqlite", "integer"],
    ["postgres", "double precision", "mssql", "float"],
    // mysql →
    ["mysql", "tinyint(1)", "postgres", "boolean"],
    ["mysql", "char(36)", "postgres", "uuid"],
    ["mysql", "int(11)", "postgres", "integer"],
    ["mysql", "DATETIME", "postgres", "timestamp without time zone"],
    ["mysql", "datetime(6)", "postgres", "timestamp(6) without time zone"],
    ["mysql", "blob", "sqlite", "blob"],
    ["mysql", "bool", "mssql", "bit"],
    // sqlite →
    ["sqlite", "integer", "postgres", "bigint"],
    ["sqlite", "varchar(100)", "postgres", "varchar(100)"],
    ["sqlite", "varchar(100)", "mssql", "varchar(100)"],
    ["sqlite", "varchar(70000)", "mysql", "text"],
    ["sqlite", "char(300)", "mysql", "text"],
    ["sqlite", "char(300)", "postgres", "char(300)"],
    ["sqlite", "boolean", "mysql", "tinyint(1)"],
    ["sqlite", "numeric(10,2)", "mssql", "decimal(10,2)"],
    ["sqlite", "numeric(70,2)", "mysql", "decimal"],
    ["sqlite", "numeric(10,-2)", "postgres", "numeric(10,-2)"],
    ["sqlite", "numeric(10,-2)", "mysql", "decimal"],
    ["sqlite", "real", "mysql", "float"],
    ["sqlite", "text", "mssql", "nvarchar(max)", true],
    // mssql →
    ["mssql", "uniqueidentifier", "postgres", "uuid"],
    ["mssql", "nvarchar(max)", "mysql", "text"],
    // The warning looks at the source spelling, so this one has none.
    ["mssql", "datetimeoffset", "postgres", "timestamp with time zone"],
    ["mssql", "bit", "mysql", "tinyint(1)"],
  ])("%s %j → %s", (source, input, target, type, warned) => {
    const result = convertType(input, source, target);
    expect(result.type).toBe(type);
    expect(result.warning).toBe(warned ? lossy(input, type, target) : undefined);
  });

  it("keeps what it cannot place and says so", () => {
    expect(convertType("integer[]", "postgres", "mysql")).toEqual({
      type: "integer[]",
      warning: "Cannot convert integer[] from postgres to mysql; preserved original type.",
    });
    expect(convertType("Geometry(Point,4326)", "postgres", "mssql").type).toBe("Geometry(Point,4326)");
  });

  it("returns the input untouched between equal dialects", () => {
    expect(convertType("VARCHAR( 20 )", "mysql", "mysql")).toEqual({ type: "VARCHAR( 20 )" });
  });
});

describe("reservedWords", () => {
  it("holds the listed words for each dialect", () => {
    expect(reservedWords.postgres.size).toBe(101);
    expect(reservedWords.mysql.size).toBe(262);
    expect(reservedWords.sqlite.size).toBe(147);
    expect(reservedWords.mssql.size).toBe(185);
    expect(reservedWords.mysql.has("order")).toBe(true);
    expect(reservedWords.postgres.has("user")).toBe(true);
    expect(reservedWords.sqlite.has("user")).toBe(false);
  });
});
