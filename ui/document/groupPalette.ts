/** The colours given to new table groups, in order; the next group takes the next one, mod 10. */
export const groupPalette: readonly string[] = [
  "#4779ad",
  "#aa7848",
  "#448866",
  "#8855aa",
  "#bb5566",
  "#cc8833",
  "#338899",
  "#667788",
  "#333333",
  "#eeeeee",
];
