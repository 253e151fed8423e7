// One document as the stores hold it: its data (content and navigation) and
// the actions that change it. The slices implement the actions against the
// live document. What features keep per document is theirs (`DocumentValue`).
import type { Diagnostic, EditOp, Schema, SourceSpan, WantedGroup } from "../../dbml";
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
  /**
   * Raised by one whenever the text is replaced wholesale (a reload from disk,
   * an adopted AI proposal): what was computed about the text before is void.
   */
  contentGeneration: number;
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

export interface LoadAction {
  /** Makes a fresh document, with the next id, the live one in place of the active tab's. */
  load(path: string | null, text: string, sidecar: Sidecar): void;
}

export interface ProposalActions {
  /** Adopts a proposal made against exactly the live document's text and sidecar; false when refused. */
  acceptAiProposal(before: TextAndSidecar, after: TextAndSidecar, documentId: number): boolean;
}

/** Everything one document is: what its tab keeps of it. */
export type DocumentData = ContentData & NavigationData;
export type DocumentActions = ContentActions & LoadAction & NavigationActions & ProposalActions;
export type DocumentState = DocumentData & DocumentActions;

/** How a slice changes the live document: a patch, or a function of the live state giving one. */
export type SetDocument = (patch: Partial<DocumentState> | ((state: DocumentState) => Partial<DocumentState>)) => void;
export type GetDocument = () => DocumentState;
/** The actions of one slice, given the live document's setter and getter. */
export type DocumentSlice<Actions> = (set: SetDocument, get: GetDocument) => Actions;
