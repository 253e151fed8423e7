import { dialectLabels, dialects } from "../dbml";

/** Every export as [action id, palette label]. */
export const exportActions: readonly (readonly [string, string])[] = [
  ...dialects.map((d) => [`export-${d}`, `Export SQL (${dialectLabels[d]})`] as const),
  ["export-svg", "Export SVG"],
  ["export-png", "Export PNG"],
  ["export-html", "Export 設計書 (HTML)"],
  ["export-xlsx", "Export 設計書 (Excel)"],
];
