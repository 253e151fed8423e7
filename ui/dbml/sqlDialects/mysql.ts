// MySQL's and MariaDB's rules.
import type { Meaning, SqlDialect } from "./dialect";
import { mysqlLongVarchar } from "../typeNormalizer";
import { backtickQuoted, CONTROL, hexText, singleQuoted, utf8Hex } from "./text";
import { renameColumnTo } from "./statements";

/** MariaDB's names for now() and CURRENT_DATE, and its hexadecimal literals, as their values. */
function mysqlForm(text: string): Meaning | undefined {
  const lower = text.toLowerCase().replace(/\s+/g, "");
  const now = /^(?:now|current_timestamp|localtime|localtimestamp)(?:\((\d*)\))?$/.exec(lower);
  if (now) return { sql: `current_timestamp(${now[1] ?? ""})` };
  if (/^(?:curdate|current_date)(?:\(\))?$/.test(lower)) return { sql: "curdate()" };
  const hex = /^x'([0-9a-f]*)'$/i.exec(text) ?? /^0x([0-9a-f]+)$/i.exec(text);
  const decoded = hex ? hexText(hex[1]) : undefined;
  return decoded === undefined ? undefined : { text: decoded };
}

/** The text type MariaDB makes of a VARCHAR too long for utf8mb4 (see `mysqlLongVarchar`), or undefined. */
export function longVarcharType(type: string): string | undefined {
  const m = /^\s*(?:varchar|character varying)\s*\(\s*(\d+)\s*\)\s*$/i.exec(type);
  return m ? mysqlLongVarchar(Number(m[1])) : undefined;
}

/**
 * A backslash in a literal is an escape unless NO_BACKSLASH_ESCAPES is set,
 * so it is doubled: the value stays literal in either mode.
 */
const stringLiteral = (text: string): string => singleQuoted(text.replace(/\\/g, "\\\\"));

export const mysql: SqlDialect = {
  id: "mysql",
  // Beside its keywords, MariaDB's own reserved words.
  scriptReservedWords:
    "accessible analyze binary both call change condition database databases day_hour day_microsecond delayed describe deterministic distinctrow div dual elseif enclosed escaped explain force fulltext high_priority ignore infile interval iterate keys kill leading leave limit linear lines load localtime localtimestamp lock loop low_priority master_bind mod modifies optimize optionally outfile partition purge range read reads read_write regexp release rename repeat replace require resignal restrict rlike schema schemas show signal spatial sql specific sqlstate starting stored straight_join terminate trailing trigger undo unlock unsigned usage use utc_date utc_time utc_timestamp varbinary virtual while write zerofill rank groups recursive row_number current_role delete_domain_id do_domain_ids ignore_domain_ids master_demote_to_replica master_demote_to_slave master_ssl_verify_server_cert offset page_checksum parse_vcol_expr portion ref_system_id returning stats_auto_recalc stats_persistent stats_sample_pages",
  lexicon: {
    nameQuote: { open: "`", close: "`" },
    hashComments: true,
    executableComments: true,
    backslashEscapes: true,
    bareName: backtickQuoted,
  },
  quote: backtickQuoted,
  alterQuote: backtickQuoted,
  // A schema is a database, which the script does not make.
  schemaKind: "database",
  createSchema: (name) => ({ warning: `Schema ${name} requires an existing MySQL database.` }),
  // 64 characters: a longer name is refused.
  nameLimit: { max: 64, bytes: false },
  stringLiteral,
  // A value with a backslash or a control character, and any bytes, as X'…': no mode reads an escape there.
  valueLiteral: (text, binary) =>
    binary || text.includes("\\") || CONTROL.test(text) ? `X'${utf8Hex(text)}'` : stringLiteral(text),
  byteTypes: new Set(["binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob"]),
  identityClause: "AUTO_INCREMENT",
  identityPlace: "default",
  enumForm: "inline",
  truthLiterals: "always",
  heldType: longVarcharType,
  rebuildsTables: false,
  columnChange: "redefine",
  addColumn: "ADD COLUMN",
  // RENAME TABLE moves a table to another database as well.
  renameTable: (current, target, { name }) => `RENAME TABLE ${name(current)} TO ${name(target.id)};`,
  renameColumn: renameColumnTo,
  // Its keys are indexes of their table; a check or a reference keeps the name it has.
  renameKey: ({ id, from, to }, { ident, name }) =>
    `ALTER TABLE ${name(id)} RENAME INDEX ${ident(from)} TO ${ident(to)};`,
  notes: {
    columnClause: (note, { literal }) => `COMMENT ${literal(note)}`,
    tableClause: (note, { literal }) => `COMMENT=${literal(note)}`,
  },
  // now() and its synonyms are read back as current_timestamp().
  defaultForms: { own: mysqlForm, truthAsNumber: true, coerces: true, backslashEscapes: true },
  actionSql: (action) => action,
  // RESTRICT and NO ACTION both check a reference at once.
  actionHeld: (action) => (action === "restrict" ? "no action" : action),
  keepsIndexMethod: true,
  // HASH only on a MEMORY table, an engine no script here writes: InnoDB takes USING HASH and
  // makes, and reads back, a B-tree.
  indexMethods: new Set(["btree"]),
  defaultIndexMethod: "btree",
  methodFits: () => true,
  indexKinds: new Set(["fulltext", "spatial"]),
  keyOptions: { collate: false, opclass: false, nulls: false, prefix: true },
  // One name for every primary key.
  serverPrimaryName: () => "PRIMARY",
  // A unique key after its first column, numbered when that name is taken.
  unnamedKeyName: (_table, columns, pk, taken) => {
    if (pk) return "PRIMARY";
    let name = columns[0];
    for (let n = 2; taken.has(name); n++) name = `${columns[0]}_${n}`;
    return name;
  },
  checkNamedAsColumn: true,
  // DESC, as a key text.
  readsKeyOrder: true,
  uniqueNamedAsColumn: true,
  uniqueNamedAsScripts: false,
  fixedPrimaryName: "PRIMARY",
  namedColumnKeys: false,
  dropConstraint: (kind, name) =>
    kind === "primary"
      ? "DROP PRIMARY KEY"
      : // MariaDB has no DROP CHECK; DROP CONSTRAINT takes a check on both servers.
        `DROP ${kind === "unique" ? "INDEX" : kind === "check" ? "CONSTRAINT" : "FOREIGN KEY"} ${name}`,
  dropIndexOnTable: true,
  methodPlace: "name",
  expressionKeys: true,
  alterConstraints: true,
  // InnoDB takes no reference that sets the default: MariaDB drops the action without a word, MySQL refuses the table.
  unkeptActions: new Set(["SET DEFAULT"]),
  referenceHoldsIndex: true,
  // The statement is prepared with the running database's name.
  addReferenceInRunningDatabase: (child, ref, text) =>
    [
      `-- ${ref.parent.replace(/[\r\n]+/g, " ")} is in the database this script runs in, named only when it runs.`,
      `SET @quarvel_fk = CONCAT(${text(`ALTER TABLE ${child} ADD ${ref.head}\``)}, REPLACE(DATABASE(), '\`', '\`\`'), ${text(`\`.${ref.tail};`)});`,
      "PREPARE quarvel_fk FROM @quarvel_fk;",
      "EXECUTE quarvel_fk;",
      "DEALLOCATE PREPARE quarvel_fk;",
    ].join("\n"),
};
