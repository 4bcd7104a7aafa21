// The window's frame: the page's root component.
export { default as App } from './App.svelte';
