// The route rows of the connection form: the route kind, the fields of that
// kind, and the route secret when the route has one.
import { choices, FieldRow, PortInput } from "./FieldRow";
import { routeNeedsSecret, type Route, type RouteKind, type SshAuth } from "./profiles";
import {
  hostCaption,
  routeKinds,
  routeOfKind,
  routeSecretCaption,
  sshAuthKinds,
  sshAuthOfKind,
  userCaption,
} from "./routes";

interface Props {
  route: Route;
  /** Typed in this dialog; undefined keeps the stored secret. */
  routeSecret: string | undefined;
  /** A saved profile with another route: saving discards the stored route secret. */
  routeChanged: boolean;
  aliases: readonly string[];
  onRoute: (route: Route) => void;
  onRouteSecret: (secret: string) => void;
}

export const ALIAS_LIST_ID = "ssh-config-hosts";

export function RouteFields({ route, routeSecret, routeChanged, aliases, onRoute, onRouteSecret }: Props) {
  const needsSecret = routeNeedsSecret(route);
  const reentry = routeChanged && routeSecret === undefined;
  return (
    <>
      <FieldRow caption="経路">
        <select value={route.kind} onChange={(e) => onRoute(routeOfKind(e.target.value as RouteKind))}>
          {choices(routeKinds)}
        </select>
      </FieldRow>
      {route.kind !== "direct" && (
        <FieldRow caption={hostCaption(route.kind)}>
          <input
            type="text"
            autoComplete="off"
            list={route.kind === "ssh_config" ? ALIAS_LIST_ID : undefined}
            value={route.host}
            onChange={(e) => onRoute({ ...route, host: e.target.value })}
          />
        </FieldRow>
      )}
      {route.kind === "ssh_config" && (
        <datalist id={ALIAS_LIST_ID}>
          {aliases.map((alias) => (
            <option key={alias} value={alias} />
          ))}
        </datalist>
      )}
      {route.kind !== "direct" && route.kind !== "ssh_config" && (
        <>
          <FieldRow caption="経路ポート">
            <PortInput value={route.port} onChange={(port) => onRoute({ ...route, port })} />
          </FieldRow>
          <FieldRow caption={userCaption(route.kind)}>
            <input
              type="text"
              autoComplete="off"
              value={route.user}
              onChange={(e) => onRoute({ ...route, user: e.target.value })}
            />
          </FieldRow>
        </>
      )}
      {route.kind === "ssh" && (
        <FieldRow caption="SSH 認証">
          <select
            value={route.auth.kind}
            onChange={(e) => onRoute({ ...route, auth: sshAuthOfKind(e.target.value as SshAuth["kind"]) })}
          >
            {choices(sshAuthKinds)}
          </select>
        </FieldRow>
      )}
      {route.kind === "ssh" && route.auth.kind === "key" && (
        <FieldRow caption="鍵ファイル">
          <input
            type="text"
            autoComplete="off"
            value={route.auth.file}
            onChange={(e) => onRoute({ ...route, auth: { kind: "key", file: e.target.value } })}
          />
        </FieldRow>
      )}
      {needsSecret && (
        <FieldRow caption={routeSecretCaption(route)}>
          <input
            type="password"
            autoComplete="new-password"
            placeholder={reentry ? "経路を変更したため再入力が必要です" : "未変更なら保存済みの値を使用"}
            value={routeSecret ?? ""}
            onChange={(e) => onRouteSecret(e.target.value)}
          />
        </FieldRow>
      )}
      {needsSecret && reentry && <p className="field-note">経路を変更しました。保存済みの経路の秘密は破棄されます。</p>}
    </>
  );
}
