import { defineConfig } from "vite";

// The MCP server script that the local AI tool starts for a run: the
// assistant's tools bundled into one CommonJS file for node 22 or later.
// The build writes it to the directory given as QUARVEL_MCP_OUT.
export default defineConfig({
  build: {
    ssr: "ui/ai/mcp/server.ts",
    outDir: process.env.QUARVEL_MCP_OUT ?? "build/resources/mcp",
    emptyOutDir: false,
    target: "node22",
    minify: false,
    rollupOptions: { output: { format: "cjs", entryFileNames: "server.js" } },
  },
  ssr: { noExternal: true, target: "node" },
});
