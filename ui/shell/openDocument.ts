// Opening a DBML file in a tab: a file already open in a tab is never read
// again; its tab comes to the front.
import { parseSidecar } from "../dbml";
import { canonicalPath, openProject } from "../document/projectFiles";
import { useTabsStore } from "../document/tabsStore";
import { openFileDialog } from "../platform/fileDialogs";

/** Opens the path, or asks for one when it is null; a cancelled dialog does nothing. */
export async function openDocument(path: string | null): Promise<void> {
  if (path === null) {
    path = await openFileDialog({ multiple: false, filters: [{ name: "DBML", extensions: ["dbml"] }] });
    if (path === null) return;
  }
  path = await canonicalPath(path);
  const tabs = useTabsStore.getState();
  const held = tabs.tabs.find((t) => t.project.path === path);
  if (held) {
    tabs.activate(held.id);
    return;
  }
  const project = await openProject(path);
  const sidecar = parseSidecar(project.sidecar);
  useTabsStore.getState().open(path, project.dbml, sidecar);
}
