// Helpers shared by the end-to-end tests that drive the interface in a page.

/**
 * A local API call from inside the page, which holds the token cookie: GET
 * without a body, POST with one, unless a method is named. An empty answer
 * reads as {}.
 */
export function pageApi(page, path, body, method = body === undefined ? 'GET' : 'POST') {
  return page.evaluate(
    async ({ method, path, body }) => {
      const response = await fetch(`/api${path}`, {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await response.text();
      if (!response.ok) throw new Error(`${path}: ${response.status} ${text}`);
      return text === '' ? {} : JSON.parse(text);
    },
    { method, path, body },
  );
}

/** One record of a batch save. */
export const upsert = (entity_type, entity_uuid, payload) => ({ entity_type, entity_uuid, operation: 'upsert', payload, version: 1 });

/** Opens every closed group of the side menu, so every item is on screen. */
export async function openAllGroups(page) {
  const menu = page.getByRole('navigation', { name: 'بخشها' });
  for (;;) {
    const closed = menu.locator('button[aria-expanded="false"]');
    if ((await closed.count()) === 0) return;
    await closed.first().click();
  }
}
