// What others advise in the "Auto Group Tables" dialog: the judgement
// service's estimate per table and the AI's renames and moves, each to adopt.
import { pelkLimits } from "../ai/pelk/store";
import type { GroupEstimate } from "./autoGroupRows";
import type { GroupProposal } from "./groupRefinement";
import type { GroupSuggestion } from "./groupSuggestions";

interface EstimatesProps {
  estimates: readonly GroupSuggestion[];
  /** The names of the dialog's rows: an estimate naming another group cannot be adopted. */
  rowNames: ReadonlySet<string>;
  applying: boolean;
  onAdopt: (estimate: GroupEstimate) => void;
}

export function PelkEstimates({ estimates, rowNames, applying, onAdopt }: EstimatesProps) {
  return (
    <section className="auto-group-ai" aria-labelledby="auto-group-estimates">
      <h3 id="auto-group-estimates" className="auto-group-ai-head">
        Pelk の推定
      </h3>
      <ul>
        {estimates.map((e) => {
          const percent = Math.round(e.confidence * 100);
          const strong = e.confidence >= pelkLimits.group;
          return (
            <li key={`${e.table}:${"master" in e ? "master" : e.group}`}>
              {e.table}
              {" → "}
              {"master" in e ? "共通マスタの可能性" : (e.group ?? "どれでもない")}{" "}
              <span className="auto-group-tag">
                {strong ? <strong>{`Pelk 推定 ${percent}%`}</strong> : `Pelk 推定 ${percent}%`}
              </span>
              {!("master" in e) && (
                <button
                  type="button"
                  disabled={applying || (e.group !== null && !rowNames.has(e.group))}
                  onClick={() => onAdopt(e)}
                >
                  採用
                </button>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

interface AiProps {
  result: GroupProposal;
  disabled: boolean;
  onAdopt: () => void;
}

export function AiProposal({ result, disabled, onAdopt }: AiProps) {
  return (
    <section className="auto-group-ai" aria-labelledby="auto-group-ai-head">
      <h3 id="auto-group-ai-head" className="auto-group-ai-head">
        AI の提案
      </h3>
      <button type="button" disabled={disabled} onClick={onAdopt}>
        AI の提案を採用
      </button>
      <ul>
        {result.groups.map((r) => (
          <li key={`rename:${r.group}`}>
            <span className="auto-group-tag">名前</span>
            {`${r.group} → ${r.name}`}
          </li>
        ))}
        {result.moves.map((m) => (
          <li key={`move:${m.table}`}>
            <span className="auto-group-tag">移動</span>
            {`${m.table} → ${m.group ?? "どれにも入れない"}`}
          </li>
        ))}
      </ul>
    </section>
  );
}
