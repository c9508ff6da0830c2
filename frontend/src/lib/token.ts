// The local API's token, which the desktop window host puts into the page
// before its script runs. The page the program serves headless gets none:
// there the HttpOnly cookie set by the "/?token=…" address rides along with
// the page's own requests.

export const TOKEN_HEADER = 'X-Qov-Token';

export interface TokenGlobals {
  __QOV_LOCAL_API_TOKEN__?: unknown;
}

/** The announced token, or empty text when the host announced none. */
export function localApiToken(globals: TokenGlobals): string {
  const token = globals.__QOV_LOCAL_API_TOKEN__;
  return typeof token === 'string' ? token : '';
}

/** Request headers for a local API call: JSON, plus the token when there is one. */
export function localApiHeaders(token: string): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token !== '') headers[TOKEN_HEADER] = token;
  return headers;
}
