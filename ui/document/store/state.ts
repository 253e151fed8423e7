// One document as the stores hold it: its data (content, navigation, the diff
// comparison and what others computed about it) and the actions that change
// it. The slices implement the actions against the live document.
import type { Diagnostic, Dialect, EditOp, Endpoint, Ref, Schema, SourceSpan, WantedGroup } from "../../dbml";
import type { DocSettings, Position, Sidecar } from "../../dbml/sidecar";
import type { EditHistory } from "../history";

export interface TextAndSidecar {
  text: string;
  sidecar: Sidecar;
}

export type GroupMode = "ungrouped" | "all";

export interface ContentData {
  history: EditHistory;
  /** The `.dbml` file; null for an untitled document. */
  path: string | null;
  text: string;
  sidecar: Sidecar;
  /** The schema of the last text that parsed without errors. */
  lastGoodSchema: Schema;
  /** Parse diagnostics, then lint diagnostics when the text has no errors. */
  diagnostics: Diagnostic[];
  /** The text has changed since it was last parsed. */
  parsePending: boolean;
  /** The last parse of the text found errors. */
  hasErrors: boolean;
  dirty: boolean;
  /** Identity of the loaded document and id of its tab. */
  documentId: number;
  /** Raised by one at every reload from disk. */
  externalRevision: number;
  /** Message of the last failed edit. */
  editError: string | null;
}

export interface ContentActions {
  setText(text: string): void;
  parseText(): void;
  /**
   * Parses the current text as parseText does, in short turns of the page's
   * thread; a newer text, document or parse drops it. `onParsed` runs right
   * after the store has the result.
   */
  parseTextInTurns(onParsed?: () => void): void;
  dispatchOp(op: EditOp): boolean;
  applyGroups(groups: WantedGroup[], positions?: Record<string, Position>, mode?: GroupMode): boolean;
  undo(): void;
  redo(): void;
  reloadExternal(text: string, sidecar: Sidecar): void;
  saveView(name: string, tableIds: string[]): void;
  deleteView(name: string): void;
  setDocSettings(doc: DocSettings): void;
  setPositions(positions: Record<string, Position>, markDirty: boolean, recordStep?: boolean): void;
}

export interface Navigation {
  id: string | null;
  span?: SourceSpan;
}

export interface NavigationData {
  selectedTableId: string | null;
  /** Diagram neighbourhood depth: 0 (all tables), 1 or 2. */
  focus: number;
  /** Name of the applied saved view. */
  activeView: string | null;
  navigation: Navigation | null;
}

export interface NavigationActions {
  selectTable(id: string | null): void;
  setFocus(depth: number): void;
  applyView(name: string | null): void;
  jumpTo(id: string | null, span?: SourceSpan): void;
}

export interface DiffSource {
  documentId: number;
  schema: Schema;
  /** What the summary names: a file path, "git HEAD: " and the path, or the profile's name. */
  label?: string;
  type?: "file" | "head" | "db";
  /** The connection chosen when it was read. */
  profileId?: string;
  /** A database source only: what the apply's drift check compares with, absent once it may be stale. */
  fingerprint?: string;
  /** A database source only: the schemas that were read. */
  schemas?: string[];
}

export interface DiffComparison {
  source: DiffSource | null;
  dialect: Dialect | null;
  /** Rename key → whether the user selected it. */
  overrides: Map<string, boolean>;
}

export interface DiffData {
  diffComparison: DiffComparison;
}

export interface DiffActions {
  /**
   * Compares with a freshly read source: the rename choices start afresh, and
   * the dialect becomes `dialect` when one is given. A source read for another
   * document than the live one is dropped.
   */
  setDiffSource(source: DiffSource, dialect?: Dialect | null): void;
  /** Ends the comparison; the chosen dialect stays for the next one. */
  clearDiffSource(): void;
  setDiffDialect(dialect: Dialect): void;
  /** The user's choice for one rename candidate. */
  chooseRename(key: string, selected: boolean): void;
}

/** A reference the judgement service believes the schema lacks: drawn dashed, accepted as a real one. */
export interface InferredRef {
  id: string;
  from: Endpoint;
  to: Endpoint;
  cardinality: Ref["cardinality"];
  inline: boolean;
  confidence: number;
}

export interface InsightsData {
  semanticDiagnostics: Diagnostic[];
  inferredRefs: InferredRef[];
  pelkRenames: unknown[];
  dataDiagnostics: Diagnostic[];
  /** The connection profile the data suggestions were computed with. */
  dataDiagnosticsProfileId: string | null;
}

export type Judgements = Partial<Pick<InsightsData, "semanticDiagnostics" | "inferredRefs" | "pelkRenames">>;

export interface InsightsActions {
  setDataDiagnostics(diagnostics: Diagnostic[], profileId: string | null): void;
  /** Stores what the judgement service found for the live document. */
  setJudgements(judgements: Judgements): void;
}

export interface LoadAction {
  /** Makes a fresh document, with the next id, the live one in place of the active tab's. */
  load(path: string | null, text: string, sidecar: Sidecar): void;
}

export interface ProposalActions {
  /** Adopts a proposal made against exactly the live document's text and sidecar; false when refused. */
  acceptAiProposal(before: TextAndSidecar, after: TextAndSidecar, documentId: number): boolean;
}

/** Everything one document is: what its tab keeps of it. */
export type DocumentData = ContentData & NavigationData & DiffData & InsightsData;
export type DocumentActions = ContentActions &
  LoadAction &
  NavigationActions &
  DiffActions &
  InsightsActions &
  ProposalActions;
export type DocumentState = DocumentData & DocumentActions;

/** How a slice changes the live document: a patch, or a function of the live state giving one. */
export type SetDocument = (patch: Partial<DocumentState> | ((state: DocumentState) => Partial<DocumentState>)) => void;
export type GetDocument = () => DocumentState;
/** The actions of one slice, given the live document's setter and getter. */
export type DocumentSlice<Actions> = (set: SetDocument, get: GetDocument) => Actions;
