// Modules of @dbml/core's published lib/ that its package does not export,
// reached through the alias in vite.config.ts; statementImporter.ts gives
// each the shape it uses, and its tests pin them.
declare module "@dbml/core/lib/*" {
  const value: unknown;
  export default value;
}
