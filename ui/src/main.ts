import './fonts.css';
import './app.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { applyTheme } from './shell/theme.svelte';

// The stores are read when their modules load, before the first drawing;
// applying the theme here too spares a light-theme user a dark flash.
applyTheme();
const target = document.getElementById('app');
if (!target) throw new Error('The page has no #app element.');
export default mount(App, { target });
