// The sidebar's count of new buyers at start-up, before the agents screen is first opened.
import * as ipc from '../shared/ipc';
import { newBuyers } from './agents';
import { agentsState } from './state.svelte';

export async function countNewBuyers(seen: number): Promise<void> {
  try {
    const st = await ipc.quorStatus();
    if (!st.agents || agentsState.counted) return;
    const list = await ipc.quorAgents();
    const total = Array.isArray(list) ? list.reduce((n: number, a: { found?: unknown }) => n + (Number(a?.found) || 0), 0) : 0;
    if (!agentsState.counted) agentsState.newBuyers = newBuyers(total, seen).count;
  } catch (e) {
    console.error('quor_agents:', e);
  }
}
