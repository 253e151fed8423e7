// The diff tab: loads a source schema (a DBML file, the document at git HEAD
// or a live database), compares it with the document's last valid schema and
// shows the rename choices, the change tree and the ALTER script, with the
// guarded apply for a database source.
import { useCallback, useEffect, useRef, useState } from "react";
import { listConnections, listSchemas } from "../connections/commands";
import type { Profile } from "../connections/profiles";
import { dialectLabels, parseDbml, type Diagnostic, type Schema } from "../dbml";
import { useDocumentStore } from "../document/documentStore";
import { documentValue, useDocumentValue } from "../document/tabsStore";
import { readProject } from "../document/projectFiles";
import { useSqlViewer } from "../views/sqlViewer";
import { useStatusAbout } from "../views/statusAbout";
import { errorText } from "../platform/errorText";
import { copyText } from "../platform/clipboard";
import { openFileDialog } from "../platform/fileDialogs";
import { ApplyToDatabase } from "./ApplyToDatabase";
import { clearDiffSource, diffComparison, setDiffDialect, setDiffSource, type DiffSource } from "./comparison";
import { gitShowHead, introspectWithFingerprint, saveMigrationSql } from "./commands";
import { DiffDetails } from "./DiffDetails";
import { useDiffReview, type DiffDialect } from "./useDiffReview";

export type SourceType = "file" | "head" | "db";

const diffDialects: readonly DiffDialect[] = ["postgres", "mysql", "sqlite"];

interface Loaded {
  schema: Schema;
  label: string;
  fingerprint?: string;
  schemas?: string[];
}

interface Props {
  /** A notice at application level, for outcomes that finish out of view. */
  announce?: (text: string) => void;
}

/** The stored source when it belongs to the open document. */
function ownSource(source: DiffSource | null, documentId: number): DiffSource | null {
  return source !== null && source.documentId === documentId ? source : null;
}

/** The live document's stored source, when it is its own. */
function storedSource(): DiffSource | null {
  const { documentId } = useDocumentStore.getState();
  return ownSource(documentValue(documentId, diffComparison).source, documentId);
}

export function DiffTab({ announce = () => undefined }: Props) {
  const documentId = useDocumentStore((s) => s.documentId);
  const path = useDocumentStore((s) => s.path);
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const stored = ownSource(useDocumentValue(diffComparison).source, documentId);
  const review = useDiffReview();
  const result = review.result;
  const script = result?.alter.sql ?? "";
  // "Copied" and "saved" are said of one script: they go when it changes.
  const [notice, sayNotice] = useStatusAbout(script);

  const [sourceType, setSourceType] = useState<SourceType>(() => storedSource()?.type ?? "file");
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [profileId, setProfileId] = useState<string>(() => storedSource()?.profileId ?? "");
  const [diagnostics, setDiagnostics] = useState<Diagnostic[]>([]);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const generation = useRef(0);

  const reset = useCallback(() => {
    generation.current += 1;
    setDiagnostics([]);
    setError("");
    sayNotice("", "");
    setBusy(false);
    return generation.current;
  }, [sayNotice]);

  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );

  useEffect(() => {
    if (sourceType !== "db") return;
    let alive = true;
    listConnections().then(
      (list) => {
        if (!alive) return;
        setProfiles(list);
        setProfileId((current) => (list.some((p) => p.id === current) ? current : (list[0]?.id ?? "")));
      },
      (failure: unknown) => {
        if (alive) setError(errorText(failure));
      },
    );
    return () => {
      alive = false;
    };
  }, [sourceType]);

  const compare = async () => {
    const mine = reset();
    const current = () => generation.current === mine;
    setBusy(true);
    const startedOn = useDocumentStore.getState().documentId;
    const profile = profiles.find((p) => p.id === profileId);
    try {
      let loaded: Loaded;
      if (sourceType === "db") {
        const schemas = await listSchemas(profileId);
        const snapshot = await introspectWithFingerprint(profileId, schemas);
        loaded = {
          schema: snapshot.schema,
          label: profile?.name ?? profileId,
          fingerprint: snapshot.fingerprint,
          schemas,
        };
      } else {
        let text: string;
        let label: string;
        if (sourceType === "head") {
          if (path === null) return;
          label = `git HEAD: ${path}`;
          text = await gitShowHead(path);
        } else {
          const chosen = await openFileDialog({ multiple: false, filters: [{ name: "DBML", extensions: ["dbml"] }] });
          if (chosen === null || !current()) return;
          label = chosen;
          text = (await readProject(chosen)).dbml;
        }
        const parsed = parseDbml(text);
        if (!current()) return;
        setDiagnostics(parsed.diagnostics);
        if (parsed.diagnostics.some((d) => d.severity === "error")) return;
        loaded = { schema: parsed.schema, label };
      }
      if (!current()) return;
      const source: DiffSource = {
        schema: loaded.schema,
        label: loaded.label,
        documentId: startedOn,
        type: sourceType,
        profileId,
      };
      if (sourceType === "db") Object.assign(source, { fingerprint: loaded.fingerprint, schemas: loaded.schemas });
      // A database names its own dialect; a DBML file leaves the chosen one.
      setDiffSource(source, sourceType === "db" ? (profile?.kind ?? null) : undefined);
    } catch (failure) {
      if (current()) setError(errorText(failure));
    } finally {
      if (current()) setBusy(false);
    }
  };

  const clear = () => {
    reset();
    clearDiffSource();
  };

  const { host } = useSqlViewer("ALTER SQL", script, review.dialect);

  const copy = async () => {
    sayNotice((await copyText(script)) ?? "コピーしました", script);
  };
  const save = async () => {
    try {
      if (await saveMigrationSql(script)) sayNotice("保存しました", script);
    } catch (failure) {
      sayNotice(errorText(failure), script);
    }
  };

  const selectedProfile = profiles.find((p) => p.id === profileId);
  const applicable =
    result !== null &&
    sourceType === "db" &&
    stored?.type === "db" &&
    stored.profileId === profileId &&
    selectedProfile;
  const compareLabel = busy ? "読み込み中…" : sourceType === "file" ? "DBML を選んで比較…" : "比較";
  const shownError = error || review.error;

  return (
    <section className="diff-panel" aria-label="差分比較">
      <div className="preview-toolbar">
        <label>
          比較元{" "}
          <select
            aria-label="比較元"
            value={sourceType}
            onChange={(e) => {
              reset();
              setSourceType(e.target.value as SourceType);
            }}
          >
            <option value="file">ファイル</option>
            <option value="head" disabled={path === null}>
              git HEAD
            </option>
            <option value="db">実DB</option>
          </select>
        </label>
        {sourceType === "db" && (
          <label>
            接続{" "}
            <select
              aria-label="比較する接続"
              value={profileId}
              onChange={(e) => {
                reset();
                setProfileId(e.target.value);
              }}
            >
              {profiles.length === 0 ? (
                <option value="">接続がありません</option>
              ) : (
                profiles.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))
              )}
            </select>
          </label>
        )}
        <button
          type="button"
          disabled={busy || (sourceType === "head" && path === null) || (sourceType === "db" && profileId === "")}
          onClick={() => void compare()}
        >
          {compareLabel}
        </button>
        <button type="button" onClick={clear}>
          クリア
        </button>
        <label>
          データベース{" "}
          <select
            aria-label="差分のデータベース"
            value={review.dialect}
            onChange={(e) => setDiffDialect(e.target.value as DiffDialect)}
          >
            {diffDialects.map((d) => (
              <option key={d} value={d}>
                {dialectLabels[d]}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div className="diff-summary" role="status">
        <p>
          {stored
            ? `${stored.label ?? ""} → エディタ（最後に有効な内容）`
            : "比較元 → エディタの方向で ALTER を生成します。"}
          {sourceType === "db" && !stored ? " 接続内の全スキーマを読み込みます。" : ""}
        </p>
        {result && <p>{`${result.changes.length} 件の変更 / ⚠ ${result.alter.warnings.length} 件の警告`}</p>}
      </div>
      {result && result.notCarried.length > 0 && (
        <div className="preview-warnings diff-not-carried" role="note">
          <p>比較元の DB にはモデルが保持しないものがあり、その差分は検出できません：</p>
          <ul>
            {result.notCarried.map((m, at) => (
              <li key={at}>{m}</li>
            ))}
          </ul>
        </div>
      )}
      {shownError && (
        <div className="preview-warnings" role="alert">
          {shownError}
        </div>
      )}
      {diagnostics.length > 0 && (
        <div className="preview-warnings" role="alert">
          {diagnostics.map((d, at) => (
            <div key={at}>{`${d.code}: ${d.message}` + (d.span ? `（位置 ${d.span.from}）` : "")}</div>
          ))}
        </div>
      )}
      {applicable && (
        <ApplyToDatabase
          source={stored}
          profile={selectedProfile}
          dialect={review.dialect}
          sql={script}
          warnings={result.alter.warnings.map((w) => w.message)}
          onCompare={() => void compare()}
          announce={announce}
        />
      )}
      {result && <DiffDetails choices={review.choices ?? []} tree={result.tree} schema={schema} />}
      <div className="preview-toolbar">
        <h3>ALTER SQL</h3>
        <button type="button" disabled={script === ""} onClick={() => void copy()}>
          コピー
        </button>
        <button type="button" disabled={script === ""} onClick={() => void save()}>
          SQL を保存…
        </button>
        <span role="status">{notice}</span>
      </div>
      <div className="editor sql-preview diff-sql" ref={host} />
    </section>
  );
}
