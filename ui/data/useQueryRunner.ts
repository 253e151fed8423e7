// The data tab's one current query: each new run cancels the one before, and
// only the newest may change the tab; answers of superseded or cancelled
// queries are dropped. The grid shows the result of one query: a query that
// answers a result takes the old grid away as it starts, so that its error, or
// the word that it was stopped, never stands above an older query's rows.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { TabUiSetter } from "../document/tabsStore";
import { queryCancel, type QueryResult } from "./commands";
import { dataErrorText } from "./result";

export interface RunnerTargets {
  setResult: TabUiSetter<QueryResult | null>;
  setScrollTop: TabUiSetter<number>;
  setError: TabUiSetter<string>;
  setStatus: TabUiSetter<string>;
}

/** An operation under a query id; a null answer leaves the grid as it is. */
export type QueryOperation = (queryId: string) => Promise<QueryResult | null>;

export interface QueryRunner {
  running: boolean;
  /** Whether the id is still the current query's. */
  isCurrent(queryId: string): boolean;
  /**
   * The run step: a fresh id, the previous query cancelled, the answer shown
   * while current. An operation that answers a result (`replacesResult`)
   * clears the grid first; one that answers null leaves it. Answers the new id.
   */
  run(operation: QueryOperation, replacesResult?: boolean): string;
  /** The cancel button: forgets the query, says so, and asks the core to stop it. */
  cancel(): void;
  /** Cancels and forgets the current query quietly. */
  forget(): void;
  /** The id of the current query, if any. */
  currentId(): string | null;
}

/** Whether the component is still mounted, for answers that arrive late. */
export function useMounted(): RefObject<boolean> {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

export function useQueryRunner({ setResult, setScrollTop, setError, setStatus }: RunnerTargets): QueryRunner {
  const current = useRef<string | null>(null);
  const mounted = useMounted();
  const [running, setRunning] = useState(false);

  const isCurrent = useCallback((queryId: string) => current.current === queryId, []);

  const run = useCallback(
    (operation: QueryOperation, replacesResult = true) => {
      const id = crypto.randomUUID();
      const previous = current.current;
      if (previous !== null) {
        queryCancel(previous).catch((error: unknown) => {
          if (mounted.current) setError(dataErrorText(error));
        });
      }
      current.current = id;
      setRunning(true);
      setError("");
      setStatus("");
      if (replacesResult) setResult(null);
      void (async () => {
        try {
          const result = await operation(id);
          if (result !== null && current.current === id) {
            setResult(result);
            setScrollTop(0);
          }
        } catch (error) {
          if (current.current === id) setError(dataErrorText(error));
        } finally {
          if (current.current === id) {
            current.current = null;
            setRunning(false);
          }
        }
      })();
      return id;
    },
    [mounted, setResult, setScrollTop, setError, setStatus],
  );

  const cancel = useCallback(() => {
    const taken = current.current;
    current.current = null;
    setRunning(false);
    setStatus("中止しました");
    if (taken !== null) queryCancel(taken).catch((error: unknown) => setError(dataErrorText(error)));
  }, [setError, setStatus]);

  const forget = useCallback(() => {
    const taken = current.current;
    current.current = null;
    setRunning(false);
    if (taken !== null) queryCancel(taken).catch(() => undefined);
  }, []);

  const currentId = useCallback(() => current.current, []);

  return { running, isCurrent, run, cancel, forget, currentId };
}
