import type { OperationStatus } from '../lib/operation';
import { useStatus } from '../shell/hooks';

const selectError = (s: OperationStatus) => s.errorText;
const selectNotice = (s: OperationStatus) => s.noticeText;
const selectBusyText = (s: OperationStatus) => s.busyLabel.label;

/** Error, success and information banners, each drawn only while it has text; they stay in view while the page scrolls. */
export function MessageBanners() {
  const errorText = useStatus(selectError);
  const noticeText = useStatus(selectNotice);
  const busyText = useStatus(selectBusyText);
  if (errorText === '' && noticeText === '' && busyText === '') return null;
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
      {busyText !== '' && (
        <div className="banner banner-info" role="status" aria-busy="true">
          {busyText}
        </div>
      )}
    </div>
  );
}
