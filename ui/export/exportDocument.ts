// Exports: one kind of file rendered from a document state and handed to the
// core's write commands, and the design documents a project asks to be
// written on every save (each destination trusted once by the user).

import { dialects, type Dialect, type Diagnostic, type Schema } from "../dbml";
import type { Sidecar } from "../dbml/sidecar";
import { renderDiagramSvg } from "../document/picture/svg";
import { invoke } from "../platform/bridge";
import { generateDdl } from "./ddl";
import { buildDesignDoc } from "./designDoc";
import { designDocHtml } from "./designDocHtml";
import { buildDesignDocXlsx } from "./designDocXlsx";
import { errorText } from "../platform/errorText";
import { renderPng } from "./renderPng";

export { PNG_FAILED, PNG_TOO_LARGE, renderPng } from "./renderPng";

export type ExportKind = Dialect | "svg" | "png" | "html" | "xlsx";
export type AutoExportFormat = "html" | "xlsx";

/** What an export reads of the document store's state. */
export interface ExportSource {
  lastGoodSchema: Schema;
  sidecar: Sidecar;
  diagnostics: Diagnostic[];
}

/** The question the permission dialog asks. */
export interface AutoExportRequest {
  projectPath: string;
  format: AutoExportFormat;
  path: string;
  exists: boolean;
}

interface AutoExportStatus {
  projectPath: string;
  trusted: boolean;
  exists: boolean;
}

export const SQL_FAILED = "SQL を生成できませんでした";
export const RELATIVE_PATH_REQUIRED = "出力先は .dbml と同じディレクトリ内の相対パスにしてください";

export function isExportKind(kind: string): kind is ExportKind {
  return (dialects as readonly string[]).includes(kind) || ["svg", "png", "html", "xlsx"].includes(kind);
}

function lightPicture(source: ExportSource): string {
  return renderDiagramSvg(source.lastGoodSchema, source.sidecar.tables, { theme: "light" });
}

/**
 * Renders one export from the state and writes it; resolves with the warnings
 * (CREATE scripts only). With a project path the write is an automatic export,
 * which the core checks against the trust store and resolves against the
 * project's folder. Nothing is written when the content cannot be produced.
 * `onProgress` hears how far a picture's rendering has got (0 to 1).
 */
export async function exportDocument(
  kind: ExportKind,
  path: string,
  source: ExportSource,
  projectPath?: string,
  onProgress?: (done: number) => void,
): Promise<string[]> {
  const auto = projectPath !== undefined ? { projectPath, format: kind } : {};
  const writeText = (text: string) => invoke<null>("write_text", { path, text, ...auto });
  const writeBytes = (bytes: Uint8Array) => invoke<null>("write_bytes", { path, bytes: Array.from(bytes), ...auto });

  switch (kind) {
    case "html":
      await writeText(designDocHtml(source));
      return [];
    case "svg":
      await writeText(lightPicture(source));
      return [];
    case "png":
      await writeBytes(await renderPng(lightPicture(source), onProgress));
      return [];
    case "xlsx": {
      const erPng = await renderPng(lightPicture(source), onProgress);
      const model = buildDesignDoc(source.lastGoodSchema, source.sidecar, {
        lint: source.diagnostics,
        generatedAt: new Date().toISOString(),
      });
      await writeBytes(await buildDesignDocXlsx(model, { erPng }));
      return [];
    }
    default: {
      const { sql, warnings } = generateDdl(source.lastGoodSchema, kind);
      // Tables always give statements: an empty script means a type failed the screen.
      if (sql === "" && source.lastGoodSchema.tables.length > 0)
        throw new Error(`${SQL_FAILED}: ${warnings.join(" ")}`);
      await writeText(sql);
      return warnings;
    }
  }
}

/** Relative, and never climbing out of the document's folder. */
export function isInsideProject(path: string): boolean {
  if (path === "" || path.startsWith("/") || path.startsWith("\\") || /^[A-Za-z]:/.test(path)) return false;
  return !path.split(/[/\\]/).includes("..");
}

/**
 * Writes the design documents the sidecar names, one after another; asks
 * before a destination's first write. Resolves with one failure text per
 * entry that failed; a refused permission is no failure.
 */
export async function runAutoExports(
  projectPath: string,
  source: ExportSource,
  confirm: (request: AutoExportRequest) => Promise<boolean>,
): Promise<string[]> {
  const failures: string[] = [];
  for (const entry of source.sidecar.doc?.autoExport ?? []) {
    try {
      if (!isInsideProject(entry.path)) throw new Error(RELATIVE_PATH_REQUIRED);
      const status = await invoke<AutoExportStatus>("auto_export_status", {
        projectPath,
        format: entry.format,
        path: entry.path,
      });
      if (!status.trusted) {
        const allowed = await confirm({
          projectPath: status.projectPath,
          format: entry.format,
          path: entry.path,
          exists: status.exists,
        });
        if (!allowed) continue;
        await invoke<null>("trust_auto_export", {
          projectPath: status.projectPath,
          format: entry.format,
          path: entry.path,
        });
      }
      await exportDocument(entry.format, entry.path, source, status.projectPath);
    } catch (error) {
      failures.push(`${entry.path}: ${errorText(error)}`);
    }
  }
  return failures;
}
