// Locale formatting shared by the screens.

/** Local time of day in fa-IR with two-digit hour and minute (the side menu clock). */
export function clockText(date: Date): string {
  return date.toLocaleTimeString('fa-IR', { hour: '2-digit', minute: '2-digit' });
}
