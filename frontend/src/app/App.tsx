import { DesktopShell } from './DesktopShell';

export function App() {
  return <DesktopShell />;
}
