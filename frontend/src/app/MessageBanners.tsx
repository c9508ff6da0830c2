import type { BusyLabel } from '../lib/busy';

export interface MessageBannersProps {
  errorText: string;
  noticeText: string;
  busyLabel: BusyLabel;
}

/** Error, success and information banners, each drawn only while it has text. */
export function MessageBanners({ errorText, noticeText, busyLabel }: MessageBannersProps) {
  if (errorText === '' && noticeText === '' && busyLabel.label === '') return null;
  return (
    <div className="banner-stack">
      {errorText !== '' && (
        <div className="banner banner-error" role="alert">
          {errorText}
        </div>
      )}
      {noticeText !== '' && (
        <div className="banner banner-success" role="status">
          {noticeText}
        </div>
      )}
      {busyLabel.label !== '' && (
        <div className="banner banner-info" role="status" aria-busy="true">
          {busyLabel.label}
        </div>
      )}
    </div>
  );
}
