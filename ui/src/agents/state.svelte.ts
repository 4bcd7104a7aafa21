import { buildSetting } from '../shared/build_settings';

// What the shell shows of the agents outside their screen, and the once-per-run toast.
// `counted`: the screen has counted them itself, and its count holds.
export const agentsState = $state({ newBuyers: 0, announced: false, counted: false });

// The maker's web pages: the workspace, and one agent's page (its id appended).
export const MAKER_PAGES = {
  get workspace() {
    return buildSetting('VITE_QUOR_WORKSPACE_URL');
  },
  get agent() {
    return buildSetting('VITE_QUOR_AGENT_URL');
  },
};
