// Texts of the backup screen that depend on the answers.
import { formatDate } from '../../lib/dates';
import { formatCount } from '../../lib/numbers';
import type { BackupRestored, BackupSummary } from '../../lib/types';

export function createdNotice(backup: BackupSummary): string {
  return `پشتیبان ${formatDate(backup.created_at)} ساخته شد.`;
}

export function restoredNotice(answer: BackupRestored): string {
  const waiting =
    answer.pending_queue_count > 0
      ? `${formatCount(answer.pending_queue_count)} تغییر در انتظار همگام سازی است.`
      : 'تغییری در انتظار همگام سازی نیست.';
  return `دادهها از پشتیبان ${formatDate(answer.restored.created_at)} بازگردانی شد؛ ${waiting} دادههای پیش از بازگردانی در پشتیبان ${formatDate(answer.safety_backup.created_at)} نگه داشته شد.`;
}

export function confirmText(backup: BackupSummary | undefined): string {
  const when = backup ? formatDate(backup.created_at) : '';
  return `دادههای فعلی با پشتیبان ${when} جایگزین میشوند. پیش از آن، از دادههای فعلی یک پشتیبان گرفته میشود تا بتوانی برگردی.`;
}
