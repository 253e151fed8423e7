// What the route sub-form offers: the route kinds with their defaults and the
// captions of their fields.
import type { Route, RouteKind, SshAuth } from "./profiles";

export const routeKinds: readonly (readonly [RouteKind, string])[] = [
  ["direct", "直接"],
  ["ssh", "SSH トンネル"],
  ["ssh_config", "~/.ssh/config のホスト"],
  ["socks5", "SOCKS5"],
  ["http_connect", "HTTP CONNECT"],
];

export const sshAuthKinds: readonly (readonly [SshAuth["kind"], string])[] = [
  ["agent", "ssh-agent"],
  ["key", "鍵ファイル"],
  ["password", "パスワード"],
];

/** A route of the kind with nothing carried over from the previous one. */
export function routeOfKind(kind: RouteKind): Route {
  switch (kind) {
    case "direct":
      return { kind };
    case "ssh_config":
      return { kind, host: "" };
    case "ssh":
      return { kind, host: "", port: 22, user: "", auth: { kind: "agent" } };
    case "socks5":
      return { kind, host: "", port: 1080, user: "" };
    case "http_connect":
      return { kind, host: "", port: 8080, user: "" };
  }
}

export function sshAuthOfKind(kind: SshAuth["kind"]): SshAuth {
  return kind === "key" ? { kind, file: "" } : { kind };
}

export function hostCaption(kind: RouteKind): string {
  if (kind === "ssh_config") return "SSH Host";
  return kind === "ssh" ? "踏み台ホスト" : "プロキシホスト";
}

export const userCaption = (kind: RouteKind) => (kind === "ssh" ? "SSH ユーザー" : "プロキシユーザー（任意）");

export function routeSecretCaption(route: Route): string {
  return route.kind === "ssh" && route.auth.kind === "key" ? "鍵のパスフレーズ（任意）" : "経路パスワード";
}
