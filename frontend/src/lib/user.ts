import type { LocalUserSummary } from './types';

/** The name shown for the signed-in user. */
export function displayUserName(user: LocalUserSummary | null | undefined): string {
  return user?.display_name || user?.username || 'کاربر آفلاین';
}
