import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/app.css';

const mount = document.getElementById('app');
if (mount) createRoot(mount).render(<App />);
