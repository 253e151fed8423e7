// Which palette is open, if any. Kept out of the application root so that
// opening and closing the palette redraws the palette alone, not the whole
// workbench with a large diagram in it.
import { create } from "zustand";

export type PaletteMode = "commands" | "tables";

export const usePaletteMode = create<{ mode: PaletteMode | null }>(() => ({ mode: null }));

export function setPaletteMode(mode: PaletteMode | null): void {
  usePaletteMode.setState({ mode });
}
