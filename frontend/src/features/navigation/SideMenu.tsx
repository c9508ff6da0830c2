import { useWorkspace } from '../../lib/workspace';
import { LOCAL_SECTIONS } from './localSections';

export function SideMenu() {
  const { clockText, theme, applyTheme, section, setSection } = useWorkspace();
  return (
    <aside className="side-menu" aria-label="فهرست">
      <div className="side-brand">
        <div className="brand-mark" aria-hidden="true">
          ن
        </div>
        <div className="side-brand-text">
          <strong>حسابداری</strong>
          <span className="side-clock">{clockText}</span>
        </div>
      </div>
      <nav className="side-groups">
        {LOCAL_SECTIONS.map((item) => (
          <button
            key={item.key}
            type="button"
            className={item.key === section ? 'side-entry active' : 'side-entry'}
            aria-current={item.key === section ? 'page' : undefined}
            onClick={() => setSection(item.key)}
          >
            {item.title}
          </button>
        ))}
      </nav>
      <button type="button" className="theme-toggle" onClick={() => applyTheme(theme === 'dark' ? 'light' : 'dark')}>
        {theme === 'dark' ? 'حالت روشن' : 'حالت شب'}
      </button>
    </aside>
  );
}
