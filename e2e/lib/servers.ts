// The test servers of tests/servers/ for an end-to-end test: started once in a
// private directory under /tmp, their variables read back, stopped at the end.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const SCRIPTS = resolve(__dirname, "../../tests/servers");
/** PostgreSQL's first start (initdb) on a busy machine. */
const START_TIMEOUT_MS = 90_000;

export class TestServers {
  private constructor(
    private readonly dir: string,
    private readonly started: string[],
    /** The variables the servers export (QUARVEL_*, DBUS_SESSION_BUS_ADDRESS). */
    readonly env: Record<string, string>,
  ) {}

  /** Starts the named servers one after another; stops what started when one fails. */
  static start(...names: string[]): TestServers {
    // Under /tmp: the servers run as their own system users when we are root.
    const servers = new TestServers(mkdtempSync(join(tmpdir(), "quarvel-e2e-servers-")), [], {});
    try {
      for (const name of names) {
        // The script prints export lines; a shell reads them and prints its environment.
        const out = execFileSync(
          "bash",
          ["-c", 'eval "$("$0" start "$1")" && env -0', join(SCRIPTS, `${name}.sh`), servers.dir],
          { timeout: START_TIMEOUT_MS, stdio: ["ignore", "pipe", "inherit"] },
        ).toString();
        servers.started.push(name);
        for (const entry of out.split("\0")) {
          const at = entry.indexOf("=");
          if (at <= 0) continue;
          const [key, value] = [entry.slice(0, at), entry.slice(at + 1)];
          if (process.env[key] !== value && (key.startsWith("QUARVEL_") || key === "DBUS_SESSION_BUS_ADDRESS")) {
            servers.env[key] = value;
          }
        }
      }
    } catch (error) {
      servers.stop();
      throw error;
    }
    return servers;
  }

  stop(): void {
    for (const name of this.started.reverse()) {
      try {
        execFileSync("bash", [join(SCRIPTS, `${name}.sh`), "stop", this.dir], { stdio: "inherit" });
      } catch (error) {
        console.error(`Stopping the ${name} test server failed`, error);
      }
    }
    this.started.length = 0;
    rmSync(this.dir, { recursive: true, force: true });
  }
}
