// The connection dialog's state: the saved profiles, the profile being edited
// with the secrets typed for it, the import's schema choice, and the actions
// that call the core. Typed secrets live only here and leave only through
// `connection_save`; a successful save forgets them.
import { useCallback, useEffect, useRef, useState } from "react";
import { keysWrittenOnce, notCarriedText, printDbml } from "../dbml";
import { NOT_CARRIED_HEADING } from "../views/NotCarriedList";
import {
  deleteConnection,
  introspectSchema,
  listConnections,
  listSchemas,
  saveConnection,
  sshConfigHosts,
  testConnection,
} from "./commands";
import { runConnectionAction, type ConnectionAction } from "./connectionAction";
import { newProfile, routeOf, withKind, type HostKey, type Kind, type Profile, type Route } from "./profiles";

export interface DialogOptions {
  onImport?: (dbml: string) => Promise<boolean>;
  onClose: () => void;
}

interface Challenge {
  hostKey: HostKey;
  retry: ConnectionAction;
}

export function useConnectionDialog({ onImport, onClose }: DialogOptions) {
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [form, setForm] = useState<Profile>(newProfile);
  const [password, setPassword] = useState<string | undefined>();
  const [routeSecret, setRouteSecret] = useState<string | undefined>();
  const [schemas, setSchemas] = useState<string[]>([]);
  const [picked, setPicked] = useState<string[]>([]);
  const [aliases, setAliases] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  /** What the last import could not carry into the document, one sentence each. */
  const [notCarried, setNotCarried] = useState<string[]>([]);
  const [challenge, setChallenge] = useState<Challenge | null>(null);

  // Actions read the state as it is when they run (a retry after a host-key
  // approval must not resend a secret that the first attempt already saved).
  const current = useRef({ form, password, routeSecret, picked, onImport, onClose });
  current.current = { form, password, routeSecret, picked, onImport, onClose };
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  useEffect(() => {
    listConnections().then(
      (list) => {
        if (!open.current) return;
        setProfiles(list);
        if (list.length > 0) setForm(list[0]);
      },
      () => open.current && setError("接続プロファイルを読み込めませんでした"),
    );
  }, []);

  const routeKind = routeOf(form).kind;
  useEffect(() => {
    if (routeKind !== "ssh_config") return;
    let wanted = true;
    sshConfigHosts().then(
      (list) => wanted && setAliases(list),
      () => wanted && setError("SSH config の候補を読み込めませんでした"),
    );
    return () => {
      wanted = false;
    };
  }, [routeKind]);

  /** Any change to the profile: what was fetched or asked for the old one no longer holds. */
  const edit = useCallback((next: Profile) => {
    setForm(next);
    setSchemas([]);
    setPicked([]);
    setStatus("");
    setError("");
    setNotCarried([]);
    setChallenge(null);
  }, []);

  const editRoute = (route: Route) => {
    edit({ ...form, route });
    setRouteSecret(undefined);
  };

  const choose = useCallback(
    (profile: Profile) => {
      edit(profile);
      setPassword(undefined);
      setRouteSecret(undefined);
    },
    [edit],
  );

  const changeKind = (kind: Kind) => {
    const next = withKind(form, kind);
    edit(next);
    if (JSON.stringify(routeOf(next)) !== JSON.stringify(routeOf(form))) setRouteSecret(undefined);
  };

  const typePassword = (value: string) => {
    setPassword(value);
    setSchemas([]);
    setPicked([]);
  };

  const togglePick = (name: string, on: boolean) =>
    setPicked((was) => (on ? [...was.filter((n) => n !== name), name] : was.filter((n) => n !== name)));

  const run = (action: ConnectionAction, challengeId?: string) =>
    runConnectionAction(action, challengeId, {
      setBusy: (value) => open.current && setBusy(value),
      setStatus: (text) => open.current && setStatus(text),
      setError: (text) => open.current && setError(text),
      challenge: (hostKey, retry) => open.current && setChallenge({ hostKey, retry }),
    });

  const save = async () => {
    const { form: profile, password: typed, routeSecret: typedRoute } = current.current;
    const list = await saveConnection(profile, typed, typedRoute);
    setProfiles(list);
    setPassword(undefined);
    setRouteSecret(undefined);
    // The retry of a host-key approval runs before the next render.
    current.current = { ...current.current, password: undefined, routeSecret: undefined };
  };
  const formId = () => current.current.form.id;

  const actions = {
    remove: () =>
      run(async () => {
        const list = await deleteConnection(formId());
        setProfiles(list);
        choose(list[0] ?? newProfile());
      }),
    save: () =>
      run(async () => {
        await save();
        setStatus("保存しました");
      }),
    saveAndTest: () =>
      run(async () => {
        await save();
        const result = await testConnection(formId());
        setStatus(result.serverVersion);
      }),
    fetchSchemas: () =>
      run(async () => {
        await save();
        const names = await listSchemas(formId());
        setSchemas(names);
        setPicked([]);
      }),
    importPicked: () =>
      run(async () => {
        const { picked: chosen, onImport: importText, onClose: close, form: profile } = current.current;
        const schema = await introspectSchema(formId(), chosen);
        if (!importText || !(await importText(printDbml(keysWrittenOnce(schema, profile.kind))))) return;
        const lost = (schema.notCarried ?? []).map(notCarriedText);
        if (lost.length === 0) return close();
        // The document is open; the dialog stays to say what it does not hold.
        if (!open.current) return;
        setNotCarried(lost);
        setStatus(NOT_CARRIED_HEADING);
      }),
  };

  const rejectHostKey = () => setChallenge(null);
  const approveHostKey = () => {
    if (!challenge) return;
    setChallenge(null);
    void run(challenge.retry, challenge.hostKey.id);
  };

  const saved = profiles.find((p) => p.id === form.id);
  return {
    profiles,
    saved,
    form,
    password,
    routeSecret,
    schemas,
    picked,
    aliases,
    busy,
    status,
    error,
    notCarried,
    hostKey: challenge?.hostKey ?? null,
    edit,
    editRoute,
    choose,
    changeKind,
    typePassword,
    typeRouteSecret: setRouteSecret,
    togglePick,
    actions,
    rejectHostKey,
    approveHostKey,
  };
}
