// Modules that the build makes (vite.config.ts).

/** The start-up sample's parse and lint, made by the page's parser at build time. */
declare module "virtual:start-parse" {
  export const startParse: unknown;
}
