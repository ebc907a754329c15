import './fonts.css';
import './app.css';
import { mount } from 'svelte';
import App from './App.svelte';

// The stores are read when their modules load, before the first drawing.
const target = document.getElementById('app');
if (!target) throw new Error('The page has no #app element.');
export default mount(App, { target });
