import { mount } from 'svelte';
import './styles/fonts';
import './styles/tokens.css';
import './styles/tabs.css';
import './styles/dialog.css';
import { App } from './shell';

const target = document.getElementById('app');
if (!target) throw new Error('missing #app');
const app = mount(App, { target });
performance.mark('qd:app-mounted');
export default app;
