// Running a confirmed apply for one document. The run outlives the diff tab
// that started it (switching documents re-creates the tab), so its state is
// kept with the document's tab and its outcome is never lost: it stays for
// the user's return, and is announced at once when that document is not the
// one in view, is closed, or compares with another source by then.
import type { Profile } from "../connections/profiles";
import { useDocumentStore } from "../document/documentStore";
import { setTabUi, tabTitle, useTabsStore } from "../document/tabsStore";
import type { Schema } from "../dbml";
import { errorText } from "../platform/errorText";
import { outcomeLine } from "./applyRules";
import { applyMigration, introspectWithFingerprint, type MigrationResult } from "./commands";
import { diffSourceOf, replaceDiffSource, type DiffSource } from "./comparison";
import { diffSchemas } from "./diff";
import type { DiffDialect } from "./useDiffReview";

/** The tab value holding a document's apply state. */
export const APPLY_STATE_KEY = "diff.apply";

export interface ApplyState {
  busy: boolean;
  result: MigrationResult | null;
  /** The dialect the result is checked in against the document. */
  dialect: DiffDialect;
  error: string;
}

export const idleApply: ApplyState = { busy: false, result: null, dialect: "postgres", error: "" };

/** What the confirmation dialog shows, captured when the apply button is pressed. */
export interface PendingApply {
  source: DiffSource;
  profile: Profile;
  dialect: DiffDialect;
  sql: string;
  warnings: string[];
}

function applyStateOf(documentId: number): ApplyState {
  const tab = useTabsStore.getState().tabs.find((t) => t.id === documentId);
  return (tab?.ui.get(APPLY_STATE_KEY) as ApplyState | undefined) ?? idleApply;
}

function setApplyState(documentId: number, patch: Partial<ApplyState>): void {
  setTabUi(documentId, APPLY_STATE_KEY, { ...applyStateOf(documentId), ...patch });
}

/**
 * What remains between the database as read after the apply and the document
 * as it is now: computed again whenever the document changes, so that it
 * never says "no difference" above a change made since.
 */
export function verificationText(after: MigrationResult["after"], document: Schema, dialect: DiffDialect): string {
  if (!after) return "";
  const left = diffSchemas(after, document, dialect).length;
  return left === 0 ? "検証成功：目標スキーマとの差分はありません。" : `残った差分：${left} 件（下の差分一覧）`;
}

/**
 * Applies the captured script to the captured profile for the document, then
 * compares the database's new state with the document and reads a fresh
 * fingerprint. `announce` shows a notice at application level.
 */
export async function runApply(
  documentId: number,
  pending: PendingApply,
  confirmDatabase: string | undefined,
  announce: (text: string) => void,
): Promise<void> {
  const { source, profile, dialect, sql } = pending;
  const { schemas, fingerprint } = source;
  if (!fingerprint || !schemas) return;
  const tab = useTabsStore.getState().tabs.find((t) => t.id === documentId);
  const title = tab ? tabTitle(tab) : "";
  const inView = () => useDocumentStore.getState().documentId === documentId;
  let notice = "";

  setApplyState(documentId, { busy: true, error: "", result: null, dialect });
  try {
    const result = await applyMigration({
      profileId: profile.id,
      schemas,
      sql,
      baseFingerprint: fingerprint,
      confirmDatabase,
    });
    notice = outcomeLine(result);
    if (diffSourceOf(documentId) !== source) {
      // The tab compares with something else now: the outcome has no place there.
      announce(`${title}: ${notice}`);
      notice = "";
      return;
    }
    setApplyState(documentId, { result });
    if (result.after || result.status === "applied" || result.status === "partial") {
      const { fingerprint: _old, ...rest } = source;
      replaceDiffSource(documentId, { ...rest, schema: result.after ?? source.schema });
    }
    if (result.status === "applied" || result.status === "partial") {
      const noted = diffSourceOf(documentId);
      const snapshot = await introspectWithFingerprint(profile.id, schemas);
      if (diffSourceOf(documentId) === noted) {
        replaceDiffSource(documentId, { ...source, schema: snapshot.schema, fingerprint: snapshot.fingerprint });
      }
    }
  } catch (failure) {
    const text = errorText(failure);
    setApplyState(documentId, { error: text });
    notice = notice ? `${notice} ${text}` : text;
  } finally {
    setApplyState(documentId, { busy: false });
    if (notice && !inView()) announce(`${title}: ${notice}`);
  }
}
