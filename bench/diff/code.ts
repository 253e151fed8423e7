// What the diff bench measures, as one module: run.sh bundles it from this
// tree and, with BEFORE=<revision>, from that revision's ui/ as well.
export { parseDbml } from "../../ui/dbml";
export { buildDiffReview, diffSchemas, migrationSql, renameChoices } from "../../ui/diff";
export { largePair } from "../../ui/diff/fixtures/largePair";
