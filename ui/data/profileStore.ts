// The connection chosen in the data tab, shared by every document's tab and
// kept in memory only.
import { create } from "zustand";

export interface DataProfileState {
  /** Empty when none is chosen. */
  profileId: string;
  setProfileId(next: string | ((previous: string) => string)): void;
}

export const useDataProfileStore = create<DataProfileState>()((set) => ({
  profileId: "",
  setProfileId: (next) => set((s) => ({ profileId: typeof next === "function" ? next(s.profileId) : next })),
}));
