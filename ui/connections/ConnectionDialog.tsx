// The one place for saved connections: list, add, edit, delete, save and test
// them. Given onImport it is also the import from a database: it fetches the
// profile's schemas and hands the chosen ones, printed as DBML, to onImport.
import { ModalDialog } from "../views/ModalDialog";
import { NotCarriedList } from "../views/NotCarriedList";
import { choices, FieldRow, PortInput } from "./FieldRow";
import { HostKeyDialog } from "./HostKeyDialog";
import {
  DEFAULT_NAME,
  environments,
  kindLabels,
  kinds,
  newProfile,
  passwordReentryNeeded,
  profileFormValid,
  routeChanged,
  routeOf,
  sslChoices,
  type Environment,
  type Kind,
} from "./profiles";
import { RouteFields } from "./RouteFields";
import { useConnectionDialog, type DialogOptions } from "./useConnectionDialog";

export function ConnectionDialog({ onImport, onClose }: DialogOptions) {
  const d = useConnectionDialog({ onImport, onClose });
  const { form, saved, busy } = d;
  const importing = onImport !== undefined;
  const valid = profileFormValid(form);
  const reentry = passwordReentryNeeded(saved, form, d.password);
  const text = (key: "name" | "host" | "database" | "user" | "path") => ({
    value: form[key],
    onChange: (e: { target: { value: string } }) => d.edit({ ...form, [key]: e.target.value }),
  });

  return (
    <ModalDialog
      labelledBy="connect-title"
      className="modal-wide"
      kind={form.kind}
      onCancel={() => {
        if (!busy) onClose();
      }}
    >
      <header className="modal-header">
        <h2 id="connect-title">{importing ? "実DBから取り込み" : "接続の管理"}</h2>
        <button type="button" className="modal-close" aria-label="閉じる" disabled={busy} onClick={onClose}>
          ×
        </button>
      </header>
      <fieldset className="connect-layout" disabled={busy}>
        <nav className="connection-list" aria-label="保存済み接続">
          {d.profiles.map((profile) => (
            <button
              type="button"
              key={profile.id}
              data-kind={profile.kind}
              aria-current={profile.id === form.id}
              onClick={() => d.choose(profile)}
            >
              <span className="connection-name">{profile.name}</span> <small>{kindLabels[profile.kind]}</small>
            </button>
          ))}
          {saved === undefined && (
            <button type="button" data-kind={form.kind} aria-current={true}>
              <span className="connection-name">{form.name === "" ? DEFAULT_NAME : form.name}</span>{" "}
              <small>未保存</small>
            </button>
          )}
          <button type="button" className="connection-add" onClick={() => d.choose(newProfile())}>
            追加
          </button>
        </nav>
        <div className="field-rows">
          <FieldRow caption="接続名">
            <input type="text" autoComplete="off" {...text("name")} />
          </FieldRow>
          <FieldRow caption="DB 種別">
            <select value={form.kind} onChange={(e) => d.changeKind(e.target.value as Kind)}>
              {choices(kinds.map((kind) => [kind, kindLabels[kind]]))}
            </select>
          </FieldRow>
          <FieldRow caption="環境">
            <select
              value={form.environment}
              onChange={(e) => d.edit({ ...form, environment: e.target.value as Environment })}
            >
              {choices(environments.map((env) => [env, env]))}
            </select>
          </FieldRow>
          <FieldRow caption="書き込みを許可">
            <input
              type="checkbox"
              checked={form.allowWrite}
              onChange={(e) => d.edit({ ...form, allowWrite: e.target.checked })}
            />
          </FieldRow>
          {form.allowWrite && <p className="field-note">この接続で Quarvel が生成した ALTER を実行できるようになる</p>}
          {form.kind === "sqlite" ? (
            <FieldRow caption="ファイルパス">
              <input type="text" autoComplete="off" {...text("path")} />
            </FieldRow>
          ) : (
            <>
              <FieldRow caption="ホスト">
                <input type="text" autoComplete="off" {...text("host")} />
              </FieldRow>
              <FieldRow caption="ポート">
                <PortInput value={form.port} onChange={(port) => d.edit({ ...form, port })} />
              </FieldRow>
              <FieldRow caption="データベース">
                <input type="text" autoComplete="off" {...text("database")} />
              </FieldRow>
              <FieldRow caption="ユーザー">
                <input type="text" autoComplete="username" {...text("user")} />
              </FieldRow>
              <FieldRow caption="パスワード">
                <input
                  type="password"
                  autoComplete="new-password"
                  placeholder={reentry ? "接続先を変更したため再入力が必要です" : "未変更なら保存済みの値を使用"}
                  value={d.password ?? ""}
                  onChange={(e) => d.typePassword(e.target.value)}
                />
              </FieldRow>
              {reentry && (
                <p className="field-note">
                  接続先を変更しました。保存すると保存済みのパスワードは破棄されるため、パスワードを入力してください。
                </p>
              )}
              <RouteFields
                route={routeOf(form)}
                routeSecret={d.routeSecret}
                routeChanged={routeChanged(saved, form)}
                aliases={d.aliases}
                onRoute={d.editRoute}
                onRouteSecret={d.typeRouteSecret}
              />
              <FieldRow caption="SSL">
                <select value={form.sslMode} onChange={(e) => d.edit({ ...form, sslMode: e.target.value })}>
                  {choices(sslChoices(form.sslMode))}
                </select>
              </FieldRow>
            </>
          )}
          {importing && d.schemas.length > 0 && (
            <fieldset className="schema-picks">
              <legend>取り込むスキーマ</legend>
              {d.schemas.map((name) => (
                <label key={name}>
                  <input
                    type="checkbox"
                    checked={d.picked.includes(name)}
                    onChange={(e) => d.togglePick(name, e.target.checked)}
                  />{" "}
                  {name}
                </label>
              ))}
            </fieldset>
          )}
        </div>
      </fieldset>
      {(busy || d.status !== "" || d.error !== "") && (
        <div className="modal-status">
          {busy && <p role="status">処理中…</p>}
          {d.status !== "" && <p role="status">{d.status}</p>}
          <NotCarriedList items={d.notCarried} heading={false} />
          {d.error !== "" && <p role="alert">{d.error}</p>}
        </div>
      )}
      {d.hostKey && (
        <HostKeyDialog hostKey={d.hostKey} busy={busy} onReject={d.rejectHostKey} onApprove={d.approveHostKey} />
      )}
      <footer className="modal-footer">
        <button
          type="button"
          className="button-danger"
          disabled={busy || saved === undefined}
          onClick={() => void d.actions.remove()}
        >
          削除
        </button>
        <span className="modal-footer-gap" />
        <button type="button" disabled={busy || !valid} onClick={() => void d.actions.save()}>
          保存
        </button>
        <button
          type="button"
          className={importing ? undefined : "button-primary"}
          disabled={busy || !valid}
          onClick={() => void d.actions.saveAndTest()}
        >
          保存して接続テスト
        </button>
        {importing && (
          <>
            <button type="button" disabled={busy || !valid} onClick={() => void d.actions.fetchSchemas()}>
              保存してスキーマを取得
            </button>
            <button
              type="button"
              className="button-primary"
              disabled={busy || d.picked.length === 0}
              onClick={() => void d.actions.importPicked()}
            >
              取り込み
            </button>
          </>
        )}
      </footer>
    </ModalDialog>
  );
}
