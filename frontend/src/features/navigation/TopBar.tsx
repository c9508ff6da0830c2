import { sectionInfo } from '../../lib/access';
import { displayUserName } from '../../lib/user';
import { useBusy, useNav, usePrefs, useShell, useUser } from '../../shell/hooks';
import type { NavState, PrefsState } from '../../shell/state';

const selectTitle = (s: NavState) => s.label || sectionInfo(s.section)?.title || '';
const selectAutoSync = (s: PrefsState) => s.autoSync;

export function TopBar() {
  const shell = useShell();
  const title = useNav(selectTitle);
  const user = useUser();
  const busy = useBusy();
  const autoSync = usePrefs(selectAutoSync);
  return (
    <header className="top-bar">
      <h1 className="page-title">{title}</h1>
      <div className="top-bar-tools">
        <button type="button" className="sync-toggle" aria-pressed={autoSync} onClick={shell.toggleAutoSync}>
          <span className={autoSync ? 'sync-badge on' : 'sync-badge'}>{autoSync ? 'ON' : 'OFF'}</span>
          <span className="sync-text">
            <strong>سینک خودکار</strong>
            <small>{autoSync ? 'فعال و آماده همگام سازی' : 'در حال حاضر خاموش است'}</small>
          </span>
        </button>
        <button type="button" className="sync-run" disabled={busy} onClick={() => void shell.manualSync()}>
          <span className="sync-badge go">{busy ? '...' : 'GO'}</span>
          <span className="sync-text">
            <strong>{busy ? 'در حال همگام سازی' : 'اجرای سینک'}</strong>
            <small>ارسال تغییرات</small>
          </span>
        </button>
        <span className="user-chip">{displayUserName(user)}</span>
        <button type="button" className="btn btn-ghost" onClick={shell.logout}>
          خروج
        </button>
      </div>
    </header>
  );
}
