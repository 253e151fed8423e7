import { defineConfig } from "vitest/config";

// End-to-end tests drive the real app; one at a time keeps a 2-core CI
// machine responsive.
export default defineConfig({
  test: {
    root: ".",
    include: ["e2e/**/*.e2e.test.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
