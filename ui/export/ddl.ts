// CREATE scripts: the document's last valid schema as the statements that
// build it from scratch in one dialect, with a warning for everything that
// does not carry over faithfully. Pure: no settings, no I/O, no state.

import {
  actionSql,
  childSide,
  columnEnum,
  convertType,
  enumCheck,
  enumCheckName,
  columnConstraintName,
  enumValueList,
  idNameParts,
  inlineEnumType,
  incrementDefaultOmitted,
  incrementKeyInTable,
  indexKeySql,
  indexKind,
  isExpressionKey,
  isSafeExpression,
  keyOptionOmitted,
  primaryKeySql,
  methodOmitted,
  normalAction,
  referentialActions,
  reservedWords,
  sqlDialects,
  sqlStringLiteral,
  sqlValueLiteral,
  truthNumber,
  holdsBytes,
  expressionDefaultSql,
  heldType,
  longVarcharWritten,
  fittedName,
  scriptKeyNames,
  heldReferenceName,
  tableKeys,
  writableMethod,
  defaultSequence,
  sequenceInSchemas,
  sequenceLeftToExist,
  SequencesMade,
  sequenceSettingsNotCarried,
  type Column,
  type Dialect,
  type RunningDatabaseReference,
  type Enum,
  type Index,
  type Schema,
  type Table,
} from "../dbml";

export interface DdlResult {
  /** Statements separated by a blank line, ending in a line break; empty when there are none or a type failed the screen. */
  sql: string;
  warnings: string[];
}

export const commonReservedWords =
  "add all alter and any as asc between by cascade check column constraint create cross current default delete desc distinct drop else end escape exists false foreign from full grant group having in index inner insert into is join key left like natural not null on or order outer primary references right select set table then to true union unique update using values when where with user constraint case cast collate for begin commit rollback";

const words = (text: string) => text.split(" ").filter(Boolean);

/** Every word that forces quoting in a dialect's scripts. */
function quotedSet(d: Dialect): ReadonlySet<string> {
  return new Set([...words(commonReservedWords), ...words(sqlDialects[d].scriptReservedWords), ...reservedWords[d]]);
}
const quotedWords: Record<Dialect, ReadonlySet<string>> = {
  postgres: quotedSet("postgres"),
  mysql: quotedSet("mysql"),
  sqlite: quotedSet("sqlite"),
  mssql: quotedSet("mssql"),
};

const bareName = /^[a-z_][a-z0-9_]*$/;

/** A name bare when it is a plain lower-case word that no server reserves, else quoted. */
export function ddlIdentifier(name: string, dialect: Dialect): string {
  return bareName.test(name) && !quotedWords[dialect].has(name) ? name : sqlDialects[dialect].quote(name);
}

/**
 * The schema a name is written in. "public" is PostgreSQL's default schema:
 * where the default is another (SQL Server's dbo) or none (MySQL's database)
 * no schema of that name is made by the script, so there a public table
 * lands in the default database or schema, as its id already says.
 */
function writtenSchema(schema: string | null, dialect: Dialect): string | null {
  return schema === "public" && sqlDialects[dialect].defaultSchema !== "public" ? null : schema;
}

function qualifiedName(item: { id: string; schema: string | null; name: string }, dialect: Dialect): string {
  // A script makes no database file to attach: the schema is part of the name.
  const flat = sqlDialects[dialect].flatNames;
  if (flat) return ddlIdentifier(flat.table(item.id), dialect);
  const schema = writtenSchema(item.schema, dialect);
  if (schema != null) return `${ddlIdentifier(schema, dialect)}.${ddlIdentifier(item.name, dialect)}`;
  return ddlIdentifier(item.name, dialect);
}

export function ddlLiteral(text: string, dialect: Dialect): string {
  return sqlStringLiteral(text, dialect);
}

const CURRENT_TIME_CALLS = new Set(["now()", "getdate()", "current_timestamp"]);

/** Thrown inside the generator when a column type fails the screen: the whole script is void. */
class UnsafeType extends Error {}

interface ForeignKey {
  child: string;
  constraint: string;
  /**
   * Where schemas are databases: the parent stands in the script's own
   * database while the child is in another one (see the dialect's
   * `addReferenceInRunningDatabase`).
   */
  inRunningDatabase?: RunningDatabaseReference;
}

export function generateDdl(schema: Schema, dialect: Dialect): DdlResult {
  const warnings: string[] = [];
  const rules = sqlDialects[dialect];
  // Where the server would make names up, every key is named as the ALTER scripts name it.
  const scriptsName = rules.columnConstraintsNamed === true;
  const docDialect = schema.project?.dialect ?? dialect;
  const crossing = docDialect !== dialect;
  const id = (name: string) => ddlIdentifier(name, dialect);
  const literal = (text: string) => ddlLiteral(text, dialect);
  const screen = (text: string, label: string, isType = false) => {
    if (isSafeExpression(text, dialect, isType)) return true;
    warnings.push(`${label}: unsafe expression skipped`);
    return false;
  };
  const valueList = (e: Enum) => enumValueList(e, dialect);
  let named: Map<string, Table | Enum> | undefined;
  const nameParts = (itemId: string) => {
    named ??= new Map([...schema.enums, ...schema.tables].map((item) => [item.id, item]));
    return idNameParts(itemId, named.get(itemId));
  };
  const parts = { ident: id, name: (itemId: string) => nameParts(itemId).map(id).join("."), nameParts, literal };
  const schemas = new Set<string>();
  for (const item of [...schema.tables, ...schema.enums]) {
    if (item.schema != null && item.schema !== "public") schemas.add(item.schema);
  }
  // The sequences the tables' defaults draw from, made before the tables.
  const sequences: string[] = [];
  const sequencesMade = new SequencesMade();

  // 1. Every written type must pass before anything is produced.
  for (const table of schema.tables) {
    for (const column of table.columns) {
      if (!screen(column.type.raw, `${table.id}.${column.name}`, true)) return { sql: "", warnings };
    }
  }

  try {
    const statements: string[] = [];

    // 2. Schemas.
    for (const name of [...schemas].sort()) {
      const made = rules.createSchema(name, parts);
      if (made && "sql" in made) statements.push(made.sql);
      else if (made) warnings.push(made.warning);
    }

    // 3. Enumerated types.
    if (rules.enumForm === "named") {
      for (const e of schema.enums)
        statements.push(`CREATE TYPE ${qualifiedName(e, dialect)} AS ENUM (${valueList(e)});`);
    }

    // 4. Foreign keys, numbered by their place in the reference list.
    const tablesById = new Map(schema.tables.map((t) => [t.id, t]));
    const foreignKeys: ForeignKey[] = [];
    schema.refs.forEach((ref, i) => {
      const label = `Reference ${ref.name ?? ref.id}`;
      if (ref.cardinality === "n-n") {
        warnings.push(`${label}: many-to-many requires a junction table; skipped.`);
        return;
      }
      const childIsTo = childSide(ref) === "to";
      const [child, parent] = childIsTo ? [ref.to, ref.from] : [ref.from, ref.to];
      const childTable = tablesById.get(child.table);
      const parentTable = tablesById.get(parent.table);
      if (!childTable || !parentTable) {
        warnings.push(`${label}: missing table; skipped.`);
        return;
      }
      const generated = scriptsName
        ? scriptKeyNames.reference(childTable.name, child.columns, dialect)
        : fittedName(childTable.name, `${child.columns.join("_")}_fk_${i + 1}`, dialect);
      const name =
        ref.name === undefined
          ? generated
          : unreservedIndexName(heldReferenceName(childTable.name, ref.name, dialect), generated, label);
      const head = `CONSTRAINT ${id(name)} FOREIGN KEY (${child.columns.map(id).join(", ")}) REFERENCES `;
      const parentName = qualifiedName(parentTable, dialect);
      let tail = ` (${parent.columns.map(id).join(", ")})`;
      for (const [word, action] of [
        ["DELETE", ref.onDelete],
        ["UPDATE", ref.onUpdate],
      ] as const) {
        if (action === undefined) continue;
        if (!referentialActions.has(normalAction(action))) {
          warnings.push(`${label}: unsafe expression skipped`);
          continue;
        }
        const written = actionSql(action, dialect);
        if (rules.unkeptActions.has(written)) {
          warnings.push(`Reference ${ref.id}: MySQL does not support ON ${word} SET DEFAULT; omitted.`);
          continue;
        }
        tail += ` ON ${word} ${written}`;
      }
      const fk: ForeignKey = { child: childTable.id, constraint: head + parentName + tail };
      if (
        rules.schemaKind === "database" &&
        writtenSchema(childTable.schema, dialect) != null &&
        writtenSchema(parentTable.schema, dialect) == null
      )
        fk.inRunningDatabase = { parent: parentName, head, tail: parentName + tail };
      foreignKeys.push(fk);
    });

    // 5. to 11. Tables, their indexes and comments.
    const creates: string[] = [];
    const indexes: string[] = [];
    const comments: string[] = [];
    for (const table of schema.tables) {
      const own = foreignKeys.filter((fk) => fk.child === table.id).map((fk) => fk.constraint);
      creates.push(createTable(table, own));
      indexes.push(...tableIndexes(table));
      comments.push(...tableComments(table));
    }
    statements.push(...sequences, ...creates, ...indexes);
    if (rules.alterConstraints) {
      for (const table of schema.tables) {
        for (const fk of foreignKeys) {
          if (fk.child !== table.id) continue;
          const child = qualifiedName(table, dialect);
          statements.push(
            fk.inRunningDatabase
              ? rules.addReferenceInRunningDatabase!(child, fk.inRunningDatabase, literal)
              : `ALTER TABLE ${child} ADD ${fk.constraint};`,
          );
        }
      }
    }
    statements.push(...comments);
    return { sql: statements.length ? statements.join("\n\n") + "\n" : "", warnings };
  } catch (error) {
    if (error instanceof UnsafeType) return { sql: "", warnings };
    throw error;
  }

  /**
   * MySQL keeps the index name PRIMARY for the primary key, quoted or not, and
   * names a foreign key's index after the key: such a name falls back to the
   * generated one.
   */
  function unreservedIndexName(name: string, generated: string, label: string): string {
    if (name.toLowerCase() !== rules.fixedPrimaryName?.toLowerCase()) return name;
    warnings.push(`${label}: MySQL reserves the name PRIMARY for the primary key; named ${generated} instead.`);
    return generated;
  }

  function enumFor(table: Table, column: Column): Enum | undefined {
    return columnEnum(schema.enums, table, column);
  }

  /** The type a serial column of the document's dialect stands for, or undefined. */
  function serialType(column: Column): string | undefined {
    return sqlDialects[docDialect].serialTypes?.get(column.type.base.toLowerCase());
  }

  function columnType(table: Table, column: Column, label: string): string {
    const e = enumFor(table, column);
    if (e) {
      if (rules.enumForm === "named") return qualifiedName(e, dialect) + (column.type.array ? "[]" : "");
      return inlineEnumType(e, dialect);
    }
    const t = column.type;
    let text = t.raw;
    if (t.raw.startsWith('"') && /[ ()]/.test(t.base)) {
      text = t.base + (t.args.length ? `(${t.args.join(",")})` : "") + (t.array ? "[]" : "");
    }
    const converted = convertType(text, docDialect, dialect);
    if (converted.warning) warnings.push(`${label}: ${converted.warning}`);
    if (!screen(converted.type, label, true)) throw new UnsafeType();
    const long = heldType(converted.type, dialect);
    if (long !== undefined) {
      warnings.push(longVarcharWritten(label, converted.type, long));
      return long;
    }
    return converted.type;
  }

  function createTable(table: Table, foreignKeys: string[]): string {
    const keys = tableKeys(table);
    const pk = keys.primaryKey;
    // A column numbered only with its primary key is that key's one column, of type INTEGER.
    const rowidAlias =
      rules.identityPlace === "key" && pk.length === 1
        ? table.columns.find((c) => c.name === pk[0] && (c.increment || serialType(c) !== undefined))
        : undefined;
    const lines: string[] = [];
    for (const column of table.columns) {
      const label = `${table.id}.${column.name}`;
      let type = columnType(table, column, label);
      const serial = serialType(column);
      if (serial !== undefined) type = serial;
      if (column === rowidAlias) type = "INTEGER";
      const autoIncrement = column.increment || serial !== undefined;
      let line = `${id(column.name)} ${type}`;
      if (autoIncrement) {
        if (rules.identityPlace !== "key") line += ` ${rules.identityClause}`;
        else if (column === rowidAlias) line += ` PRIMARY KEY ${rules.identityClause}`;
        else warnings.push(`${label}: SQLite auto-increment requires a single-column primary key; omitted.`);
      }
      if (column.notNull && column !== rowidAlias) line += " NOT NULL";
      // Named where the server would make a name up: an ALTER script drops them by these names.
      const named = (kind: "default" | "check" | "key") => {
        const name = columnConstraintName(table, column.name, kind, dialect);
        return name !== undefined ? `CONSTRAINT ${id(name)} ` : "";
      };
      if (keys.uniqueColumns.has(column.name)) line += ` ${named("key")}UNIQUE`;
      const def = column.default;
      if (def) {
        if (autoIncrement) warnings.push(incrementDefaultOmitted(label));
        else if (def.kind === "string" || screen(def.value, label)) {
          line += ` ${named("default")}DEFAULT ${defaultValue(def.kind, def.value, label, column)}`;
          sequenceFor(column, label);
        }
      }
      const e = enumFor(table, column);
      if (e && rules.enumForm === "checked") {
        const name = enumCheckName(table, column.name, dialect);
        line += ` ${enumCheck(id(column.name), e, dialect, name !== undefined ? id(name) : undefined)}`;
      }
      if (column.check !== undefined && screen(column.check, label))
        line += ` ${named("check")}CHECK (${column.check})`;
      if (column.note !== undefined) {
        if (rules.notes.columnClause) line += ` ${rules.notes.columnClause(column.note, parts)}`;
        else if (rules.notes.scriptComments) {
          const name = column.name.replace(/[\r\n]/g, " ");
          for (const noteLine of column.note.split(/\r\n|\r|\n/)) lines.push(`-- ${name}: ${noteLine}`);
        }
      }
      lines.push(line);
    }
    if (pk.length && !rowidAlias) {
      const primaryName =
        keys.primaryName ??
        (!scriptsName
          ? undefined
          : keys.primaryIndex
            ? scriptKeyNames.index(table.name, keys.primaryIndex, dialect)
            : scriptKeyNames.primary(table.name, dialect));
      const named = primaryName !== undefined ? `CONSTRAINT ${id(primaryName)} ` : "";
      const label = `${table.id}.${keys.primaryName ?? "primary key"}`;
      // A primary-key index's parts may be key texts (MySQL's prefix lengths).
      const parts = keys.primaryIndex
        ? keys.primaryIndex.parts.flatMap((part) => {
            if (isExpressionKey(part)) return [];
            const key = primaryKeySql(part, dialect, id);
            if (!screen(key.sql, label)) return [];
            for (const option of key.omitted) warnings.push(keyOptionOmitted(label, option, dialect));
            return [key.sql];
          })
        : pk.map(id);
      lines.push(`${named}PRIMARY KEY (${parts.join(", ")})`);
    }
    for (const columns of keys.uniqueConstraints) {
      const named = scriptsName ? `CONSTRAINT ${id(scriptKeyNames.unique(table.name, columns, dialect))} ` : "";
      lines.push(`${named}UNIQUE (${columns.map(id).join(", ")})`);
    }
    const numberedKey = keyWithTable(table, keys);
    if (numberedKey) {
      const written = indexLine(table, numberedKey.index, numberedKey.position);
      if (written) lines.push(`${numberedKey.index.unique ? "UNIQUE " : ""}KEY ${written.name} (${written.parts})`);
    }
    for (const check of table.checks) {
      if (!screen(check.expression, `${table.id}.${check.name ?? "check"}`)) continue;
      const name =
        check.name ?? (scriptsName ? scriptKeyNames.check(table.name, check.expression, dialect) : undefined);
      lines.push(`${name !== undefined ? `CONSTRAINT ${id(name)} ` : ""}CHECK (${check.expression})`);
    }
    if (!rules.alterConstraints) lines.push(...foreignKeys);

    const isComment = (line: string) => line.startsWith("--");
    const body = lines.map((line, i) => {
      const comma = !isComment(line) && lines.slice(i + 1).some((later) => !isComment(later));
      return `  ${line}${comma ? "," : ""}`;
    });
    const note = table.note;
    const head =
      rules.notes.scriptComments && note !== undefined
        ? note
            .split(/\r\n|\r|\n/)
            .map((l) => `-- ${l}\n`)
            .join("")
        : "";
    const tail = note !== undefined && rules.notes.tableClause ? ` ${rules.notes.tableClause(note, parts)}` : "";
    return `${head}CREATE TABLE ${qualifiedName(table, dialect)} (\n${body.join("\n")}\n)${tail};`;
  }

  /**
   * A default that draws from a sequence the model does not hold runs only
   * where the sequence exists: the script makes it first, in a schema the
   * script works in, with the server's default settings.
   */
  function sequenceFor(column: Column, label: string): void {
    if (!rules.createSequence) return;
    const name = defaultSequence(column);
    if (!name || !sequencesMade.add(name)) return;
    const written = name.map(id).join(".");
    if (!sequenceInSchemas(name, schemas)) {
      warnings.push(sequenceLeftToExist(label, written));
      return;
    }
    sequences.push(rules.createSequence(name, parts));
    warnings.push(sequenceSettingsNotCarried(label, written));
  }

  function defaultValue(kind: string, value: string, label: string, column: Column): string {
    if (kind === "string") return sqlValueLiteral(value, dialect, { binary: holdsBytes(column.type, dialect) });
    const truth = kind === "boolean" ? truthNumber(value, dialect, "create") : undefined;
    if (truth !== undefined) return truth;
    if (kind === "expression") {
      if (crossing) {
        if (CURRENT_TIME_CALLS.has(value.trim().toLowerCase())) return "(CURRENT_TIMESTAMP)";
        warnings.push(`${label}: default expression is preserved verbatim; verify it in ${dialect}.`);
      }
      return expressionDefaultSql(value, column, dialect);
    }
    return value.toUpperCase();
  }

  /** The index MySQL needs inside the CREATE TABLE for its AUTO_INCREMENT column, with its place. */
  function keyWithTable(table: Table, keys = tableKeys(table)): { index: Index; position: number } | undefined {
    const index = incrementKeyInTable(table, keys, dialect, (c) => c.increment || serialType(c) !== undefined);
    return index && keys.indexes.find((i) => i.index === index);
  }

  /** Such an index as a key line's name and parts, or undefined when a part fails the screen. */
  function indexLine(table: Table, index: Index, i: number): { name: string; parts: string } | undefined {
    const keys = index.parts.map((part) => indexKeySql(part, dialect, id));
    const label = `${table.id}.${index.name ?? "index"}`;
    if (!keys.every((key) => screen(key.sql, label))) return undefined;
    const generated = fittedName(table.name, `idx_${i + 1}`, dialect);
    const name = index.name === undefined ? generated : unreservedIndexName(index.name, generated, label);
    if (index.type !== undefined && index.type.toLowerCase() !== "btree")
      warnings.push(methodOmitted(`${table.id}.${name}`, index.type, dialect));
    const parts = keys.map((key) => {
      for (const option of key.omitted) warnings.push(keyOptionOmitted(`${table.id}.${name}`, option, dialect));
      return key.sql;
    });
    return { name: id(name), parts: parts.join(", ") };
  }

  function tableIndexes(table: Table): string[] {
    const out: string[] = [];
    const keys = tableKeys(table);
    const inTable = keyWithTable(table, keys)?.index;
    for (const { index, position: i } of keys.indexes) {
      if (index === inTable) continue;
      // What is written is screened: a key text's column is quoted anew, what the dialect lacks is left out.
      const keys = index.parts.map((part) => indexKeySql(part, dialect, id));
      const label = `${table.id}.${index.name ?? "index"}`;
      if (!keys.every((key) => screen(key.sql, label))) continue;
      if (!rules.expressionKeys && index.parts.some(isExpressionKey)) {
        warnings.push(
          `${table.id}: expression index ${index.name ?? i + 1} requires a computed column in MSSQL; skipped.`,
        );
        continue;
      }
      const generated = scriptsName
        ? scriptKeyNames.index(table.name, index, dialect)
        : fittedName(table.name, `idx_${i + 1}`, dialect);
      let name =
        index.name === undefined ? generated : unreservedIndexName(index.name, generated, `${table.id}.${index.name}`);
      const shownName = name;
      if (rules.flatNames) name = rules.flatNames.index(table.schema, name);
      let method = "";
      const kind = indexKind(index, dialect);
      if (index.type !== undefined && kind === undefined) {
        // Only a method after the table's name is written (PostgreSQL's); elsewhere btree is what the server makes anyway.
        const afterTable = rules.methodPlace === "table";
        if (afterTable && writableMethod(index, dialect)) method = ` USING ${index.type}`;
        else if (index.type !== "btree" || afterTable) {
          warnings.push(methodOmitted(`${table.id}.${shownName}`, index.type, dialect));
        }
      }
      const parts = keys.map((key) => {
        for (const option of key.omitted) warnings.push(keyOptionOmitted(`${table.id}.${shownName}`, option, dialect));
        return key.sql;
      });
      const head = kind !== undefined ? `${kind} ` : index.unique ? "UNIQUE " : "";
      out.push(`CREATE ${head}INDEX ${id(name)} ON ${qualifiedName(table, dialect)}${method} (${parts.join(", ")});`);
    }
    return out;
  }

  function tableComments(table: Table): string[] {
    const out: string[] = [];
    const noted = {
      written: qualifiedName(table, dialect),
      schema: writtenSchema(table.schema, dialect),
      name: table.name,
    };
    const { columnStatement, tableStatement } = rules.notes;
    if (columnStatement) {
      for (const c of table.columns) if (c.note !== undefined) out.push(columnStatement(noted, c.name, c.note, parts));
    }
    if (tableStatement && table.note !== undefined) out.push(tableStatement(noted, table.note, parts));
    return out;
  }
}
