import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { applyThemeToDocument, storedTheme } from './lib/theme';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/app.css';

performance.mark('qov-script-start');

// The stored theme goes on the root before React draws anything, so a dark
// start never flashes the light colours.
try {
  applyThemeToDocument(storedTheme(window.localStorage), document.documentElement, null);
} catch {
  applyThemeToDocument('dark', document.documentElement, null);
}

const mount = document.getElementById('app');
if (mount) createRoot(mount).render(<App />);
