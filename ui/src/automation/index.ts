// The automation screen: rules, scheduled sends and snoozed mail.
export { default as AutoScreen } from './AutoScreen.svelte';
