import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './design/base.css';
import './shell/shell.css';
import './board/board.css';
import './settings/settings.css';
import './viewers/viewers.css';
import { AppProvider } from './app/provider.jsx';
import { MainShell } from './shell/MainShell.jsx';
import { SettingsWindow } from './settings/SettingsWindow.jsx';

const isSettings = new URLSearchParams(window.location.search).get('window') === 'settings';

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <AppProvider>{isSettings ? <SettingsWindow /> : <MainShell />}</AppProvider>
  </StrictMode>,
);
