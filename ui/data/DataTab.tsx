// The data tab: a read-only SQL console on a saved connection, the preview of
// the table selected on the diagram, the result grid with copying and CSV
// export, and the check of the schema against a sample of real data.
import { useCallback, useEffect, useEffectEvent, useRef, useState, type ComponentType } from "react";
import { listConnections } from "../connections/commands";
import { ConnectionDialog } from "../connections/ConnectionDialog";
import type { Kind, Profile } from "../connections/profiles";
import type { Diagnostic, Schema } from "../dbml";
import { useTabUiState } from "../document/tabsStore";
import { useDocumentStore } from "../document/documentStore";
import {
  fetchColumnStats,
  privilegeNote,
  queryReadonly,
  saveCsv,
  sessionPrivileges,
  tablePreview,
  type ColumnStats,
  type QueryResult,
} from "./commands";
import { DataGrid } from "./DataGrid";
import { useDataProfileStore } from "./profileStore";
import { dataErrorText, resultCsv } from "./result";
import { createSqlEditor, type SqlEditor } from "./sqlEditor";
import { profileSuggestions } from "./suggestions";
import { useMounted, useQueryRunner } from "./useQueryRunner";

export interface DataTabProps {
  /** The document's last valid schema. */
  schema: Schema;
  selectedTableId: string | null;
  /** The connection the document's data suggestions were made with. */
  suggestionsProfileId: string | null;
  onSuggestions: (diagnostics: Diagnostic[], profileId: string | null) => void;
  /** The connection manager shown over the tab (the connection dialog in its managing mode). */
  connectionManager?: ComponentType<{ onClose: () => void }>;
}

interface Holder<T> {
  current: T;
}

const newSqlHolder = (): Holder<string> => ({ current: "SELECT 1;" });
const newPreviewHolder = (): Holder<string> => ({ current: "" });

export function DataTab({
  schema,
  selectedTableId,
  suggestionsProfileId,
  onSuggestions,
  connectionManager: Manager = ConnectionDialog,
}: DataTabProps) {
  const [result, setResult] = useTabUiState<QueryResult | null>("data.result", null);
  const [status, setStatus] = useTabUiState("data.status", "");
  const [error, setError] = useTabUiState("data.error", "");
  const [scrollTop, setScrollTop] = useTabUiState("data.scrollTop", 0);
  // Written in place, without a render: typing does not re-render the tab.
  const [sqlText] = useTabUiState("data.sql", newSqlHolder);
  const [previewKey] = useTabUiState("data.preview", newPreviewHolder);
  const externalRevision = useDocumentStore((s) => s.externalRevision);
  const profileId = useDataProfileStore((s) => s.profileId);
  const setProfileId = useDataProfileStore((s) => s.setProfileId);
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [managing, setManaging] = useState(false);
  const mounted = useMounted();
  const runner = useQueryRunner({ setResult, setScrollTop, setError, setStatus });
  const editorHost = useRef<HTMLDivElement>(null);
  const runButton = useRef<HTMLButtonElement>(null);
  const editor = useRef<SqlEditor | null>(null);
  const chosenKind = profiles.find((p) => p.id === profileId)?.kind;
  const kind: Kind = chosenKind ?? "postgres";
  const { run, forget, isCurrent, running } = runner;
  const [privileges, setPrivileges] = useState({ profileId: "", note: "" });

  const loadProfiles = useCallback(() => {
    listConnections().then(
      (list) => {
        if (!mounted.current) return;
        setProfiles(list);
        setProfileId((chosen) => (list.some((p) => p.id === chosen) ? chosen : (list[0]?.id ?? "")));
      },
      (failure: unknown) => {
        if (mounted.current) setError(dataErrorText(failure));
      },
    );
  }, [mounted, setError, setProfileId]);

  // At mount and after each reload from disk: profiles read afresh, the query of the old content forgotten.
  useEffect(() => {
    loadProfiles();
    return forget;
  }, [externalRevision, loadProfiles, forget]);

  useEffect(() => {
    const created = createSqlEditor(
      editorHost.current!,
      sqlText.current,
      (text) => {
        sqlText.current = text;
      },
      () => runButton.current?.click(),
    );
    editor.current = created;
    return () => {
      created.destroy();
      editor.current = null;
    };
  }, [sqlText]);

  useEffect(() => editor.current?.setLanguage(kind, schema), [kind, schema]);

  // A PostgreSQL role that reaches past its data is named beside the connection.
  useEffect(() => {
    if (profileId === "" || chosenKind !== "postgres") return;
    let current = true;
    sessionPrivileges(profileId).then(
      (found) => {
        if (current) setPrivileges({ profileId, note: privilegeNote(found) });
      },
      () => {
        // Without an answer the tab says nothing more; the queries report their own failures.
      },
    );
    return () => {
      current = false;
    };
  }, [profileId, chosenKind]);
  const elevatedNote = privileges.profileId === profileId && chosenKind === "postgres" ? privileges.note : "";

  // The document's suggestions always belong to the connection shown.
  useEffect(() => {
    if (suggestionsProfileId && suggestionsProfileId !== profileId) onSuggestions([], null);
  }, [suggestionsProfileId, profileId, onSuggestions]);

  // What the tab shows was got with one connection for one table: choosing
  // another takes the grid, the status and the error away.
  const startPreview = useEffectEvent((profile: string, table: string | null): string | null => {
    const key = `${profile}:${table ?? ""}`;
    if (previewKey.current === key) return null;
    previewKey.current = key;
    setResult(null);
    setStatus("");
    setError("");
    if (profile === "" || table === null) return null;
    return run((id) => tablePreview(profile, table, id));
  });
  const leavePreview = useEffectEvent((started: string | null) => {
    // An unfinished preview is done again when the tab comes back to it.
    if (started !== null && isCurrent(started)) previewKey.current = "";
    forget();
  });
  useEffect(() => {
    const started = startPreview(profileId, selectedTableId);
    return () => leavePreview(started);
  }, [profileId, selectedTableId]);

  const runSql = () => run((id) => queryReadonly(profileId, sqlText.current, id));
  const preview = () => {
    if (selectedTableId !== null) run((id) => tablePreview(profileId, selectedTableId, id));
  };
  const check = () => {
    const profile = profileId;
    const checked = schema;
    onSuggestions([], null);
    run(async (id) => {
      const statistics = new Map<string, ColumnStats[]>();
      for (const table of checked.tables) {
        if (!isCurrent(id)) return null;
        setStatus(`${table.id} を検証中…`);
        statistics.set(table.id, await fetchColumnStats(profile, table.id, id));
      }
      if (isCurrent(id)) {
        const found = profileSuggestions(checked, statistics);
        onSuggestions(found, profile);
        setStatus(
          `${checked.tables.length} テーブルを検証しました（提案 ${found.length} 件、各テーブル最大 10,000 行）`,
        );
      }
      return null;
    }, false);
  };

  const copy = useCallback(
    (text: string) => {
      Promise.resolve()
        .then(() => navigator.clipboard.writeText(text))
        .catch((failure: unknown) => setError(dataErrorText(failure)));
    },
    [setError],
  );
  const exportCsv = () => {
    if (result) saveCsv(resultCsv(result)).catch((failure: unknown) => setError(dataErrorText(failure)));
  };
  const closeManager = () => {
    setManaging(false);
    loadProfiles();
  };

  const chosen = profileId !== "";
  let line = "接続を選択してください";
  if (status) line = status;
  else if (running) line = "実行中…";
  else if (result) {
    line = `${result.rows.length.toLocaleString()} 行（${result.elapsedMs} ms）`;
    if (result.truncated) line += "。上限で打ち切りました";
  } else if (chosen) line = "SQL を実行するか、図でテーブルを選んでプレビューします";

  return (
    <section className="data-tab" aria-label="データ">
      <header className="data-connection" data-kind={profiles.some((p) => p.id === profileId) ? kind : undefined}>
        <select aria-label="接続" value={profileId} onChange={(e) => setProfileId(e.target.value)}>
          <option value="">接続を選択</option>
          {profiles.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
        <button type="button" className="data-quiet" onClick={() => setManaging(true)}>
          接続を管理…
        </button>
        <span className="data-readonly" title="書き込みは DB 側で拒否されます">
          読み取り専用
        </span>
        {elevatedNote && (
          <p className="data-elevated" role="note">
            {elevatedNote}
          </p>
        )}
      </header>
      <div className="data-console">
        <div className="data-editor" ref={editorHost} />
        <div className="data-actions">
          <button
            ref={runButton}
            type="button"
            className="data-run"
            aria-label="実行"
            aria-keyshortcuts="Meta+Enter"
            disabled={running || !chosen}
            onClick={runSql}
          >
            {"実行 "}
            <kbd>⌘↵</kbd>
          </button>
          <button type="button" disabled={!running} onClick={runner.cancel}>
            中止
          </button>
          <span className="data-gap" />
          <button
            type="button"
            className="data-quiet"
            disabled={running || !chosen || selectedTableId === null}
            onClick={preview}
          >
            選択テーブルのプレビュー
          </button>
          <button
            type="button"
            className="data-quiet"
            disabled={running || !chosen || schema.tables.length === 0}
            onClick={check}
          >
            実データで検証
          </button>
        </div>
      </div>
      <div className="data-summary">
        {error ? <p role="alert">{error}</p> : <p role="status">{line}</p>}
        {result && (
          <button type="button" className="data-quiet" onClick={exportCsv}>
            CSV 保存
          </button>
        )}
      </div>
      {result && <DataGrid result={result} scrollTop={scrollTop} onScroll={setScrollTop} onCopy={copy} />}
      {managing && <Manager onClose={closeManager} />}
    </section>
  );
}
