// Card geometry shared by the canvas, the layout worker and the SVG picture.
// Every size is given up front so that nothing on the canvas is measured.

export const cardWidth = 280;
export const cardHeaderHeight = 40;
export const cardRowHeight = 28;

/** Canvas grid: positions written anywhere are multiples of this. */
export const gridSize = 8;

export type Point = [number, number];

/** Height of a card with this many columns; only the header in compact mode. */
export function cardHeight(columns: number, compact = false): number {
  return compact ? cardHeaderHeight : cardHeaderHeight + cardRowHeight * columns;
}

/** Nearest multiple of the grid, halves upwards, never negative zero. */
export function snap(value: number): number {
  return Math.round(value / gridSize) * gridSize + 0;
}

const paintableColor = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;

/**
 * The colour when it may reach CSS or SVG: "#" and three or six hex digits.
 * Anything else (a name, an expression, text that could escape a style
 * attribute) is not painted; the document keeps it as written.
 */
export function paintColor(value: string | null | undefined): string | undefined {
  return typeof value === "string" && paintableColor.test(value) ? value : undefined;
}

/** Title colour on a header colour ("#" and three or six hex digits): dark on light headers, white on dark ones. */
export function headerTitleColor(header: string): string {
  let hex = header.slice(1);
  if (hex.length === 3) hex = [...hex].map((d) => d + d).join("");
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return 0.299 * r + 0.587 * g + 0.114 * b > 150 ? "#111827" : "#ffffff";
}
