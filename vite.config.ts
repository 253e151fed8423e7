import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The page is served from the app's own scheme, so every URL is root-relative
// and module workers are emitted as ES modules.
export default defineConfig({
  root: "ui",
  base: "/",
  plugins: [react()],
  build: {
    outDir: "../build/ui-dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
  },
  worker: { format: "es" },
  test: {
    root: ".",
    include: ["ui/**/*.test.ts", "ui/**/*.test.tsx"],
    environment: "node",
    // A loaded two-core CI machine runs these far slower than a desk does.
    testTimeout: 30_000,
  },
});
