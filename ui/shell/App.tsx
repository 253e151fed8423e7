// The application root: lays out the workbench, mounts the dialogs, and owns
// the dispatcher's state (useDispatcher) and the two application-wide
// messages (toast and error banner).
import { Fragment, Suspense, useMemo, useRef, useState } from "react";
import { AssistantPanel } from "../ai/AssistantPanel";
import { judgements } from "../ai/pelk/judgements";
import { usePelkInsights } from "../ai/pelk/usePelkInsights";
import { dataSuggestions } from "../data/documentSuggestions";
import { useDocumentStore } from "../document/documentStore";
import { ExternalChangesBanner } from "../document/externalChanges";
import { ProblemsPanel } from "../document/ProblemsPanel";
import { useDocumentValue } from "../document/tabsStore";
import { firstTaskDone } from "../platform/afterMount";
import { later, useLater } from "../platform/later";
import { TableInspector } from "../document/TableInspector";
import { DocumentTabs } from "./DocumentTabs";
import { ErrorBanner, StatusBar, Toast } from "./Messages";
import { setPaletteMode, usePaletteMode } from "./paletteMode";
import { dialogs } from "./registry";
import { RightPane } from "./RightPane";
import { SourcePane, Splitter, useSourcePane } from "./SourcePane";
import { SaveViewForm, Toolbar, ViewToolbar, type SaveViewDraft } from "./Toolbars";
import { UpdateDialog } from "./UpdateDialog";
import { useDispatcher } from "./useDispatcher";
import { useCoreEvents, useShortcuts } from "./windowInput";

// The canvas (with its canvas library) and the palette (with its list library)
// are chunks of their own, fetched as soon as the first frame's task is over:
// fetched beside the main script, their parsing held up its modules, the
// first frame and the first command. The canvas has nothing to draw until the
// layout engine has placed the cards. Until a chunk has come its place shows
// what it would show anyway (an empty canvas, no palette) without suspending:
// the first render's suspensions took longer than the rest of the toolbars.
const diagramCode = later(() => firstTaskDone.then(() => import("../diagram/Diagram")));
const paletteCode = later(() => firstTaskDone.then(() => import("./CommandPalette")));
void diagramCode.load().catch(() => undefined);
void paletteCode.load().catch(() => undefined);

// Dialogs that only a user's action opens load after start-up.
const unsavedDialog = later(() => import("./UnsavedChangesDialog"));
const autoExportDialog = later(() => import("../export/AutoExportDialog"));

/** The palette, redrawn alone as it opens and closes. */
function Palette({ onAction }: { onAction: (action: string) => void }) {
  const mode = usePaletteMode((s) => s.mode);
  const code = useLater(paletteCode);
  return code && <code.CommandPalette mode={mode} onClose={() => setPaletteMode(null)} onAction={onAction} />;
}

/** The canvas once its chunk has come; until then the empty canvas it starts as. */
function Canvas(props: Parameters<NonNullable<ReturnType<typeof diagramCode.now>>["Diagram"]>[0]) {
  const code = useLater(diagramCode);
  const empty = <div className="diagram" />;
  return code ? (
    <Suspense fallback={empty}>
      <code.Diagram {...props} />
    </Suspense>
  ) : (
    empty
  );
}

/** The inspector, made anew for each document and table; a selection redraws it alone. */
function Inspector() {
  const key = useDocumentStore((s) => `${s.documentId}:${s.selectedTableId}`);
  return <TableInspector key={key} />;
}

/** The problems of the document, then the data tab's suggestions and the judgement service's lint. */
function Problems({ open, onToggle }: { open: boolean; onToggle: () => void }) {
  const data = useDocumentValue(dataSuggestions).diagnostics;
  const semantic = useDocumentValue(judgements).semanticDiagnostics;
  const outside = useMemo(() => [...data, ...semantic], [data, semantic]);
  return <ProblemsPanel open={open} onToggle={onToggle} outside={outside} />;
}

export function App() {
  usePelkInsights();
  const source = useSourcePane();
  const [split, setSplit] = useState(40);
  const [problemsOpen, setProblemsOpen] = useState(false);
  const [saveView, setSaveView] = useState<SaveViewDraft | null>(null);
  const workbench = useRef<HTMLDivElement>(null);
  const dispatcher = useDispatcher({
    toggleSourceEditor: source.toggle,
    toggleProblems: () => setProblemsOpen((open) => !open),
    openSaveView: (tables) => setSaveView({ name: "", tables }),
  });
  const { runAction, counters, dialog } = dispatcher;
  const unsavedCode = useLater(unsavedDialog, dispatcher.unsaved !== null);
  const autoExportCode = useLater(autoExportDialog, dispatcher.autoExport !== null);
  useCoreEvents(dispatcher);
  useShortcuts({ dispatcher, closeSaveView: () => setSaveView(null) });

  const tableCount = useDocumentStore((s) => s.lastGoodSchema.tables.length);
  const onAction = (action: string) => void runAction(action);
  // The inspector's column is as wide as the inspector (the stylesheet's rule:
  // 340 px, less while it is empty in a narrow workbench).
  const columns = source.collapsed ? `24px 0 minmax(0, 1fr) auto` : `${0.65 * split}% 6px minmax(0, 1fr) auto`;

  return (
    <main className="app">
      <ExternalChangesBanner />
      <Toolbar runAction={runAction} raise={dispatcher.raise} />
      <DocumentTabs onClose={(id) => void runAction("close-tab", String(id))} />
      <ViewToolbar runAction={runAction} raise={dispatcher.raise} setPalette={setPaletteMode} />
      {saveView && <SaveViewForm draft={saveView} onChange={setSaveView} />}
      <Palette onAction={onAction} />
      {dialogs.map(
        ({ id, render }) =>
          dialog?.id === id && (
            <Fragment key={id}>
              {render({ argument: dialog.argument, close: dispatcher.closeDialog, runAction })}
            </Fragment>
          ),
      )}
      <UpdateDialog onInstall={(install) => runAction("update", undefined, install)} />
      {dispatcher.unsaved && unsavedCode && (
        <unsavedCode.UnsavedChangesDialog
          names={dispatcher.unsaved.request.names}
          closing={dispatcher.unsaved.request.closing}
          onAnswer={dispatcher.answerUnsaved}
        />
      )}
      {dispatcher.autoExport && autoExportCode && (
        <autoExportCode.AutoExportDialog
          request={dispatcher.autoExport.request}
          onAnswer={dispatcher.answerAutoExport}
        />
      )}
      <Toast text={dispatcher.toast} onClose={() => dispatcher.setToast(null)} />
      <ErrorBanner error={dispatcher.error} onClose={() => dispatcher.setError(null)} />
      <div
        className="workbench"
        ref={workbench}
        style={{ gridTemplateColumns: columns }}
        data-busy={dispatcher.busy || undefined}
      >
        <SourcePane
          collapsed={source.collapsed}
          editorParent={source.editorParent}
          onToggle={() => void runAction("toggle-source-editor")}
        />
        <Splitter split={split} setSplit={setSplit} hidden={source.collapsed} workbench={workbench} />
        <RightPane onAction={onAction} announce={dispatcher.setToast} dataRequest={counters.data}>
          <section className="canvas-pane" aria-label="ER diagram">
            <div className="pane-heading">
              <div>
                DIAGRAM <span>{`${tableCount} tables`}</span>
              </div>
            </div>
            <Canvas
              addTableRequest={counters.addTable}
              layoutRequest={counters.layout}
              fitRequest={counters.fit}
              onSelectTable={source.selectTable}
            />
          </section>
        </RightPane>
        <Inspector />
      </div>
      <AssistantPanel />
      <Problems open={problemsOpen} onToggle={() => setProblemsOpen((open) => !open)} />
      <StatusBar />
    </main>
  );
}
