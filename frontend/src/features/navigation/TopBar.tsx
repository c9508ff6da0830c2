import { displayUserName } from '../../lib/user';
import { useWorkspace } from '../../lib/workspace';

export function TopBar({ title }: { title: string }) {
  const { user, logout } = useWorkspace();
  return (
    <header className="top-bar">
      <h1 className="page-title">{title}</h1>
      <div className="top-bar-tools">
        <span className="user-chip">{displayUserName(user)}</span>
        <button type="button" className="btn btn-ghost" onClick={logout}>
          خروج
        </button>
      </div>
    </header>
  );
}
