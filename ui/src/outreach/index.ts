// The outreach workspace: its screen, and the reloads the shell's events and sign-ins call.
// Loaded when first opened.
export const loadOutreachScreen = () => import('./OutreachScreen.svelte').then((m) => m.default);
export type { default as OutreachScreen } from './OutreachScreen.svelte';
export { reloadSequences, syncPipeline, outreach } from './state.svelte';
export {
  agentGrade,
  gradeBreakdown,
  gradeStars,
  gradeWord,
  type AgentCounts,
  type SequenceDto,
  type LeadDto,
} from './planning';
export { keyOf, lastSentAt, sequencesByAddress, pl } from './workspace';
export { businessBlock, stylePreamble, writeCompanySequence, type WriterModel } from './writers';
