// What the apply area decides from a profile and a script: the database name
// to confirm, whether the script can stop half-way, and the outcome texts.
import type { Profile } from "../connections/profiles";
import type { MigrationResult, MigrationStatus } from "./commands";

/** For SQLite the file name of the path, else the server's database. */
export function databaseName(profile: Pick<Profile, "kind" | "path" | "database">): string {
  if (profile.kind !== "sqlite") return profile.database;
  const parts = profile.path.split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

export const isProduction = (profile: Pick<Profile, "environment">) => profile.environment === "prod";

/** The script with every quoted run and comment blanked, so their words cannot count as SQL. */
export function blankQuotedAndComments(sql: string): string {
  let out = "";
  let i = 0;
  while (i < sql.length) {
    const ch = sql[i];
    if (ch === "'" || ch === '"' || ch === "`") {
      let j = i + 1;
      for (;;) {
        if (j >= sql.length) break;
        if (sql[j] === ch) {
          if (sql[j + 1] === ch) {
            j += 2;
            continue;
          }
          j++;
          break;
        }
        j++;
      }
      out += " ";
      i = j;
    } else if (ch === "-" && sql[i + 1] === "-") {
      const end = sql.indexOf("\n", i);
      out += " ";
      i = end < 0 ? sql.length : end;
    } else if (ch === "/" && sql[i + 1] === "*") {
      const end = sql.indexOf("*/", i + 2);
      out += " ";
      i = end < 0 ? sql.length : end + 2;
    } else {
      out += ch;
      i++;
    }
  }
  return out;
}

const TWO_BLOCKS = /\bCOMMIT\s*;\s*BEGIN\s*;/i;

/**
 * MySQL commits each DDL statement by itself, and a script of two transaction
 * blocks commits the first before the second runs: either may stop half-way.
 */
export function mayApplyPartly(kind: Profile["kind"], sql: string): boolean {
  return kind === "mysql" || TWO_BLOCKS.test(blankQuotedAndComments(sql));
}

export const statusTexts: Partial<Record<MigrationStatus, string>> = {
  applied: "適用しました。",
  rolled_back: "適用に失敗したため、すべてロールバックしました。",
  partial: "途中で停止しました。一部の変更が適用されています。",
  rejected_sql: "許可されていない SQL が含まれるため拒否しました。",
  rejected_confirmation: "本番 DB 名の確認が一致しないため拒否しました。",
  rejected_write: "書き込みが許可されていないため拒否しました。",
  rejected_drift: "比較後に DB が変更されたため拒否しました。比較し直してください。",
};

/** The status text of a result; a status without one of its own shows as its word. */
export const statusText = (status: MigrationStatus) => statusTexts[status] ?? status;

/** The status text with the counts of applied statements. */
export const countsLine = (result: MigrationResult) =>
  `${statusText(result.status)} ${result.appliedStatements} / ${result.totalStatements} 文を適用`;

/** The whole outcome in one line, for a notice: counts and the failed statement. */
export function outcomeLine(result: MigrationResult): string {
  const failed = result.failedStatement !== undefined ? ` ${result.failedStatement} 文目で失敗` : "";
  return countsLine(result) + failed;
}
