// What lies over the canvas: the stale badge, the layout error, the text of
// an empty schema, the cardinality menu and the inferred references to accept.
import { useEffect, useState } from "react";
import type { Cardinality } from "../dbml/model";
import { judgements } from "../ai/pelk/judgements";
import { isStale, useDocumentStore } from "../document/documentStore";
import { useDocumentValue } from "../document/tabsStore";
import type { EdgeMenu } from "./useCanvasEditing";

const cardinalities: Cardinality[] = ["n-1", "1-n", "1-1", "n-n"];

/** A layout that runs longer than this shows that it runs, and for how long. */
export const layoutProgressDelayMs = 500;

/** "自動配置中…" with the seconds so far, once the layout has run past a moment. */
function LayoutProgress({ since }: { since: number }) {
  const [now, setNow] = useState(() => performance.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(performance.now()), 250);
    return () => clearInterval(timer);
  }, []);
  const elapsed = now - since;
  if (elapsed < layoutProgressDelayMs) return null;
  return (
    <div className="layout-progress" role="status">
      {`自動配置中… ${Math.floor(elapsed / 1000)} 秒`}
    </div>
  );
}

interface Props {
  /** When the running layout started, or null. */
  layoutSince: number | null;
  layoutError: string | null;
  edgeMenu: EdgeMenu | null;
  chooseCardinality: (cardinality: Cardinality) => void;
}

export function DiagramOverlays({ layoutSince, layoutError, edgeMenu, chooseCardinality }: Props) {
  const stale = useDocumentStore(isStale);
  const empty = useDocumentStore((s) => s.lastGoodSchema.tables.length === 0);
  const { inferredRefs } = useDocumentValue(judgements);
  return (
    <>
      {stale && (
        <div className="stale-badge" role="status">
          構文エラー: 最後に有効な図を表示中
        </div>
      )}
      {layoutSince !== null && <LayoutProgress key={layoutSince} since={layoutSince} />}
      {layoutError !== null && (
        <div className="layout-error" role="alert">
          自動配置に失敗しました: {layoutError}
        </div>
      )}
      {empty && <div className="empty-canvas">DBML に Table を追加すると、ここに図が表示されます。</div>}
      {!stale && edgeMenu && (
        <div className="ref-menu" role="menu" style={{ left: edgeMenu.x, top: edgeMenu.y }}>
          {cardinalities.map((c) => (
            <button key={c} type="button" role="menuitem" onClick={() => chooseCardinality(c)}>
              {c}
            </button>
          ))}
        </div>
      )}
      {!stale && inferredRefs.length > 0 && (
        <div
          className="ref-menu inferred-refs"
          role="group"
          aria-label="推定 Ref"
          style={{ left: 8, top: 8, maxHeight: "40%", maxWidth: "calc(100% - 16px)", overflow: "auto" }}
        >
          {inferredRefs.map((r) => (
            <button
              key={r.id}
              type="button"
              onClick={() => useDocumentStore.getState().dispatchOp({ type: "addRef", from: r.from, to: r.to })}
            >
              {`推定 Ref を承認: ${r.from.table}.${r.from.columns[0]} → ${r.to.table}.${r.to.columns[0]}（${Math.round(r.confidence * 100)}%）`}
            </button>
          ))}
        </div>
      )}
    </>
  );
}
