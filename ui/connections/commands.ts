// The core's profile, session and route commands as the page calls them.
import type { Schema } from "../dbml";
import { invoke } from "../platform/bridge";
import type { ConnectionTest, Profile } from "./profiles";

export const listConnections = () => invoke<Profile[]>("connections_list");

/** An undefined secret is left out, which keeps the stored one. */
export function saveConnection(profile: Profile, password?: string, routeSecret?: string): Promise<Profile[]> {
  const args: Record<string, unknown> = { profile };
  if (password !== undefined) args.password = password;
  if (routeSecret !== undefined) args.routeSecret = routeSecret;
  return invoke<Profile[]>("connection_save", args);
}

export const deleteConnection = (profileId: string) => invoke<Profile[]>("connection_delete", { profileId });

export const testConnection = (profileId: string) => invoke<ConnectionTest>("test_connection", { profileId });

export const listSchemas = (profileId: string) => invoke<string[]>("list_schemas", { profileId });

export const introspectSchema = (profileId: string, schemas: string[]) =>
  invoke<Schema>("introspect", { profileId, schemas });

/** The Host aliases of the user's SSH configuration. */
export const sshConfigHosts = () => invoke<string[]>("ssh_config_hosts");

/** Appends the scanned key of a host-key challenge to the known-hosts file. */
export const sshTrustHostKey = (challengeId: string) => invoke<null>("ssh_trust_host_key", { challengeId });
