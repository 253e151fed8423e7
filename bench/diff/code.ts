// What the diff bench measures, as one module: run.sh bundles it from this
// tree and, with BEFORE=<revision>, from that revision's ui/ as well. The diff's
// own modules, not its index: that brings the page's stores and their build-time
// modules, which Node cannot load.
export { parseDbml } from "../../ui/dbml";
export { diffSchemas } from "../../ui/diff/diff";
export { migrationSql } from "../../ui/diff/migration";
export { renameChoices } from "../../ui/diff/renames";
export { buildDiffReview } from "../../ui/diff/review";
export { largePair } from "../../ui/diff/fixtures/largePair";
