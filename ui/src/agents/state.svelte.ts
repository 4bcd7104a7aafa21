// What the shell shows of the agents outside their screen, and the once-per-run toast.
export const agentsState = $state({ newBuyers: 0, announced: false });

const env = (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {};
// The maker's web pages: the workspace, and one agent's page (its id appended).
export const MAKER_PAGES = {
  workspace: env.VITE_QUOR_WORKSPACE_URL ?? '',
  agent: env.VITE_QUOR_AGENT_URL ?? '',
};
