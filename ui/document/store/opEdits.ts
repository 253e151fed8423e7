// What turns an edit operation into text changes: loaded after start-up
// (`editCode` in content.ts), since the first frame edits nothing.
export { computeOpChanges } from "../../dbml/ops";
export { renameTableEdits } from "../../dbml/textEdits";
