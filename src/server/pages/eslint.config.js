// The front end's lint (ui/eslint.config.js) over the page scripts and their bundling script.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageScriptsConfig } from '../../../ui/eslint.config.js';

export default pageScriptsConfig(path.dirname(fileURLToPath(import.meta.url)));
