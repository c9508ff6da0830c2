// An online section: the site's page in a frame that carries the device's
// identity. The frame sends no referrer and the browser link opens without
// one, so the local page's address never reaches the site.
import { useState } from 'react';
import { onlineViewAddress } from '../../lib/access';
import { onlineSiteUrl, pageGlobals } from '../../lib/host';
import { useData, useNav, useUser } from '../../shell/hooks';
import type { DataState, NavState } from '../../shell/state';

const selectSection = (s: NavState) => s.section;
const selectStartup = (s: DataState) => s.runtime?.startup;

export function OnlineView() {
  const user = useUser();
  const section = useNav(selectSection);
  const startup = useData(selectStartup);
  const address = onlineViewAddress(user, section, startup, onlineSiteUrl(pageGlobals()));
  // Keyed by address: a new address starts a fresh frame with fresh flags.
  return <OnlineFrame key={address} address={address} />;
}

function OnlineFrame({ address }: { address: string }) {
  const [loading, setLoading] = useState(address !== '');
  const [failed, setFailed] = useState(false);
  if (address === '') {
    return (
      <section className="online-view" data-screen="online">
        <p className="online-message">نشانی حسابداری آنلاین تنظیم نشده است.</p>
      </section>
    );
  }
  return (
    <section className="online-view" data-screen="online">
      {loading && <div className="online-overlay">در حال بارگذاری...</div>}
      {failed && (
        <div className="online-overlay failed">
          <p>باز شدن صفحه انجام نشد</p>
          <a href={address} target="_blank" rel="noopener noreferrer">
            {' باز کردن در مرورگر '}
          </a>
        </div>
      )}
      <iframe
        title="online-accounting-section-inline"
        src={address}
        referrerPolicy="no-referrer"
        onLoad={() => {
          setLoading(false);
          setFailed(false);
        }}
        onError={() => {
          setLoading(false);
          setFailed(true);
        }}
      />
    </section>
  );
}
