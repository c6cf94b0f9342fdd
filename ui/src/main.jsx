// @ts-check
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './design/base.css';
import './shell/shell.css';
import './board/board.css';
import './settings/settings.css';
import './viewers/viewers.css';
import { AppProvider } from './app/provider.jsx';
import { STARTING } from './app/window-language.js';
import { PartsProvider } from './app/parts.jsx';
import { MainShell } from './shell/MainShell.jsx';
import { SettingsWindow } from './settings/SettingsWindow.jsx';
import { MainViews, WindowParts } from './screens.jsx';

const isSettings = new URLSearchParams(window.location.search).get('window') === 'settings';

// Out of sight until the window can speak its language (useRevealWhenSpoken).
document.documentElement.classList.add(STARTING);
const root = document.getElementById('root');
if (!root) throw new Error('the page has no #root');
createRoot(root).render(
  <StrictMode>
    <PartsProvider value={WindowParts}>
      <AppProvider>{isSettings ? <SettingsWindow /> : <MainShell views={MainViews} />}</AppProvider>
    </PartsProvider>
  </StrictMode>,
);
