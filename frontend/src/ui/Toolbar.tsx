import type { ReactNode } from 'react';

/** A labelled row of buttons and fields above a screen's content. */
export function Toolbar({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="toolbar" role="toolbar" aria-label={label}>
      {children}
    </div>
  );
}
