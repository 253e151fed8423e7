// Connection profiles as the core stores them (`connections.json`), and the
// rules the connection dialog derives from a profile being edited.

export type Kind = "postgres" | "mysql" | "sqlite";
export type Environment = "dev" | "staging" | "prod";

export type SshAuth = { kind: "agent" } | { kind: "key"; file: string } | { kind: "password" };

export type Route =
  | { kind: "direct" }
  | { kind: "ssh"; host: string; port: number; user: string; auth: SshAuth }
  | { kind: "ssh_config"; host: string }
  | { kind: "socks5"; host: string; port: number; user: string }
  | { kind: "http_connect"; host: string; port: number; user: string };

export type RouteKind = Route["kind"];

export interface Profile {
  id: string;
  name: string;
  kind: Kind;
  host: string;
  port: number;
  database: string;
  user: string;
  sslMode: string;
  path: string;
  allowWrite: boolean;
  environment: Environment;
  route?: Route;
}

/** The scanned key of a server that ssh does not know yet, waiting for the user's approval. */
export interface HostKey {
  id: string;
  host: string;
  port: number;
  fingerprints: string[];
}

export interface ConnectionTest {
  serverVersion: string;
}

export const kinds: readonly Kind[] = ["postgres", "mysql", "sqlite"];
export const kindLabels: Readonly<Record<Kind, string>> = { postgres: "PostgreSQL", mysql: "MySQL", sqlite: "SQLite" };
export const environments: readonly Environment[] = ["dev", "staging", "prod"];
/** The SSL modes the core knows. A profile may hold any other text: the core keeps it and refuses it when connecting. */
export type SslMode = "disable" | "prefer" | "require" | "verify-ca" | "verify-full";
export const sslModes: readonly (readonly [SslMode, string])[] = [
  ["disable", "無効"],
  ["prefer", "可能なら使用"],
  ["require", "必須"],
  ["verify-ca", "CA を検証"],
  ["verify-full", "CA とホスト名を検証"],
];

/** The SSL choices for a profile's mode: the known modes, and a text the core would refuse shown as it is, so that the select shows what saving keeps. */
export function sslChoices(current: string): readonly (readonly [string, string])[] {
  return sslModes.some(([mode]) => mode === current) ? sslModes : [...sslModes, [current, current]];
}

const DEFAULT_PORTS: Readonly<Record<Kind, number>> = { postgres: 5432, mysql: 3306, sqlite: 5432 };
export const DEFAULT_NAME = "新しい接続";

export const directRoute = (): Route => ({ kind: "direct" });

/** A fresh unsaved profile: PostgreSQL on localhost. */
export function newProfile(): Profile {
  return {
    id: crypto.randomUUID(),
    name: DEFAULT_NAME,
    kind: "postgres",
    host: "localhost",
    port: DEFAULT_PORTS.postgres,
    database: "",
    user: "",
    sslMode: "prefer",
    path: "",
    allowWrite: false,
    environment: "dev",
    route: directRoute(),
  };
}

/** The profile's route; a profile without one goes direct. */
export const routeOf = (profile: Profile): Route => profile.route ?? directRoute();

/** Another engine: its default port, and SQLite files are never reached through a route. */
export function withKind(profile: Profile, kind: Kind): Profile {
  return { ...profile, kind, port: DEFAULT_PORTS[kind], route: kind === "sqlite" ? directRoute() : profile.route };
}

/** Whether the route has a secret of its own in the keychain (the core's route-secret rule). */
export function routeNeedsSecret(route: Route): boolean {
  switch (route.kind) {
    case "ssh":
      return route.auth.kind !== "agent";
    case "socks5":
    case "http_connect":
      return route.user !== "";
    default:
      return false;
  }
}

/** A saved profile whose route differs from the edited one: saving discards its route secret. */
export function routeChanged(saved: Profile | undefined, form: Profile): boolean {
  return saved !== undefined && JSON.stringify(routeOf(saved)) !== JSON.stringify(routeOf(form));
}

const SERVER_KEYS = ["kind", "host", "port", "user", "database", "sslMode"] as const;

/** Saving will discard the stored database password and none has been typed. */
export function passwordReentryNeeded(
  saved: Profile | undefined,
  form: Profile,
  password: string | undefined,
): boolean {
  if (form.kind === "sqlite" || password !== undefined || saved === undefined) return false;
  return SERVER_KEYS.some((key) => saved[key] !== form[key]) || routeChanged(saved, form);
}

/** What saving needs: a name, and a file for SQLite or a server, database and user otherwise. */
export function profileFormValid(form: Profile): boolean {
  if (form.name.trim() === "") return false;
  if (form.kind === "sqlite") return form.path.trim() !== "";
  // A fractional port could only be refused by the core's argument check, without a reason the user can read.
  const portValid = Number.isInteger(form.port) && form.port > 0 && form.port <= 65535;
  return form.host.trim() !== "" && form.database.trim() !== "" && form.user.trim() !== "" && portValid;
}
