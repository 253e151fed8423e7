// A generated document of n tables (clusters of ten, see `syntheticSchema`)
// opened in a running app as Open Recent does, until its first cards show.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { QuarvelApp } from "../../e2e/lib/app";
import { pageOf } from "../../e2e/lib/page";
import { printDbml } from "../../ui/dbml/printer";
import { syntheticSchema } from "../../ui/diagram/testSchema";

export async function openGenerated(app: QuarvelApp, n: number, dir: string, limitMs: number): Promise<void> {
  const page = pageOf(app);
  const path = join(dir, `generated-${n}.dbml`);
  writeFileSync(path, printDbml(syntheticSchema(n)));
  await page.open(path);
  await app.waitFor("the cards", async () => ((await page.cards()).length > 0 ? true : undefined), limitMs);
}
