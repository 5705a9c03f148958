// Every query key of the interface. A daemon key carries the daemon's base URL as
// its second element; the one-element prefixes invalidate every base URL at once.

export const statusPrefix = ['status'] as const;
export const activityPrefix = ['activity'] as const;
export const requestsPrefix = ['requests'] as const;
export const modelsPrefix = ['models'] as const;
export const catalogPrefix = ['catalog'] as const;
export const limitsPrefix = ['limits'] as const;

export const statusKey = (baseUrl: string, token: string | null) => ['status', baseUrl, token ?? null] as const;
export const activityKey = (baseUrl: string) => ['activity', baseUrl] as const;
export const requestsKey = (baseUrl: string) => ['requests', baseUrl] as const;
export const modelsKey = (baseUrl: string) => ['models', baseUrl] as const;
export const catalogKey = (baseUrl: string) => ['catalog', baseUrl] as const;
export const limitsKey = (baseUrl: string) => ['limits', baseUrl] as const;
export const earningsKey = (baseUrl: string) => ['earnings', baseUrl] as const;
export const logsKey = (baseUrl: string) => ['logs', baseUrl] as const;

/** The host's install state (command daemon_install_state), shared by every screen that shows it. */
export const daemonInstallKey = ['daemon-install'] as const;
/** The daemon's service facts (command daemon_service). */
export const daemonServiceKey = ['daemon-service'] as const;
/** The last-write time of the daemon's config.toml (command daemon_config_mtime). */
export const configMtimeKey = ['config-mtime'] as const;

/** The mesh API's model list for one address and key. */
export const meshModelsKey = (meshBaseUrl: string, meshApiKey: string) =>
  ['mesh-models', meshBaseUrl, meshApiKey] as const;

/** The host's assistant list (command mcp_clients). */
export const mcpClientsKey = ['mcp-clients'] as const;
/** The registration states read from the assistants' files, for one tool path and the three file paths. */
export const mcpStatesPrefix = ['mcp-states'] as const;
export const mcpStatesKey = (corv: string, paths: readonly string[]) => ['mcp-states', corv, paths] as const;
