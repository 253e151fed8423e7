// The application root's side of the dispatcher: the busy flag, the error
// banner's text, the toast, the questions an action waits for, the request
// counters and the open dialog, and `runAction` over them.
import { useMemo, useRef, useState } from "react";
import type { AutoExportRequest } from "../export/exportDocument";
import { createActionRunner, type ActionHost, type Counter } from "./actions";
import type { UnsavedAnswer } from "./UnsavedChangesDialog";

export interface Question<Request, Answer> {
  request: Request;
  resolve: (answer: Answer) => void;
}

export type UnsavedQuestion = Question<{ names?: { id: number; name: string }[]; closing?: string }, UnsavedAnswer>;
export type AutoExportQuestion = Question<AutoExportRequest, boolean>;

/** What the root itself does for actions. */
export interface RootActions {
  toggleSourceEditor: () => void;
  toggleProblems: () => void;
  openSaveView: (tables: string[]) => void;
}

export function useDispatcher(root: RootActions) {
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const [unsaved, setUnsaved] = useState<UnsavedQuestion | null>(null);
  const [autoExport, setAutoExport] = useState<AutoExportQuestion | null>(null);
  const [counters, setCounters] = useState<Record<Counter, number>>({ layout: 0, addTable: 0, fit: 0, data: 0 });
  const [dialog, setDialog] = useState<{ id: string; argument?: string } | null>(null);
  const rootRef = useRef(root);
  rootRef.current = root;

  const host = useMemo<ActionHost>(
    () => ({
      busy: () => busyRef.current,
      setBusy: (value) => {
        busyRef.current = value;
        setBusyState(value);
      },
      setError,
      askUnsaved: (names, closing) => new Promise((resolve) => setUnsaved({ request: { names, closing }, resolve })),
      confirmAutoExport: (request) => new Promise((resolve) => setAutoExport({ request, resolve })),
      announce: setToast,
      raise: (counter) => setCounters((c) => ({ ...c, [counter]: c[counter] + 1 })),
      toggleSourceEditor: () => rootRef.current.toggleSourceEditor(),
      toggleProblems: () => rootRef.current.toggleProblems(),
      openSaveView: (tables) => rootRef.current.openSaveView(tables),
      openDialog: (id, argument) => setDialog({ id, argument }),
    }),
    [],
  );
  const runAction = useMemo(() => createActionRunner(host), [host]);

  /** Removes a question from the screen and gives its asker the answer. */
  const answer =
    <A>(question: Question<unknown, A> | null, clear: () => void) =>
    (value: A) => {
      clear();
      question?.resolve(value);
    };

  return {
    host,
    runAction,
    busy,
    error,
    setError,
    toast,
    setToast,
    counters,
    raise: host.raise,
    dialog,
    closeDialog: () => setDialog(null),
    unsaved,
    answerUnsaved: answer(unsaved, () => setUnsaved(null)),
    autoExport,
    answerAutoExport: answer(autoExport, () => setAutoExport(null)),
  };
}

export type Dispatcher = ReturnType<typeof useDispatcher>;
