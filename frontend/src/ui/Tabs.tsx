export interface TabsProps<K extends string> {
  label: string;
  tabs: ReadonlyArray<{ key: K; title: string }>;
  active: K;
  onChange: (key: K) => void;
}

/** A row of tabs; the panel below is the caller's. */
export function Tabs<K extends string>({ label, tabs, active, onChange }: TabsProps<K>) {
  return (
    <div className="tabs" role="tablist" aria-label={label}>
      {tabs.map((tab) => (
        <button
          key={tab.key}
          type="button"
          role="tab"
          aria-selected={tab.key === active}
          className={tab.key === active ? 'tab active' : 'tab'}
          onClick={() => onChange(tab.key)}
        >
          {tab.title}
        </button>
      ))}
    </div>
  );
}
