import { SharedDesktopApp } from './SharedDesktopApp';

/** The thin desktop shell around the one large interface component. */
export function DesktopShell() {
  return (
    <div className="desktop-shell">
      <SharedDesktopApp />
    </div>
  );
}
