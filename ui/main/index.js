// Entry of the main window's page.
import { start } from './startup.js';

start();
