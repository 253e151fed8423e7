// The DBML language: one entry for the page, workers, Node and the MCP script.
export * from "./model";
