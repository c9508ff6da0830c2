// The browser's way of saving a file the page made: a link with the download
// attribute pointing at a Blob, clicked once.

/** Starts the download of `text` (UTF-8) under `fileName`. */
export function downloadText(doc: Document, fileName: string, text: string, type = 'text/csv;charset=utf-8'): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = doc.createElement('a');
  link.href = url;
  link.download = fileName;
  link.hidden = true;
  doc.body.append(link);
  link.click();
  link.remove();
  // Not revoked at once: some engines read the Blob only after the click returns.
  setTimeout(() => URL.revokeObjectURL(url), 30_000);
}
