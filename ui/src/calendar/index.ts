// The calendar screen, and the hook the shell's automatic synchronisation calls after it ran.
export { default as CalendarScreen } from './CalendarScreen.svelte';
export { afterCalendarSync } from './session';
