// The small pages the mailed links open: the address confirmed, the new-password form and its
// outcome. Each ends by sending the user back to the application.
import type { ServerResponse } from 'node:http';

const escape = (text: string) => text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

const STYLE = `
  :root { color-scheme: light dark; font-family: system-ui, sans-serif; }
  body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: Canvas; color: CanvasText; }
  main { width: min(26rem, 90vw); padding: 2rem; border: 1px solid color-mix(in srgb, CanvasText 15%, transparent); border-radius: 0.75rem; }
  h1 { font-size: 1.3rem; margin: 0 0 1rem; }
  label { display: block; margin: 0.9rem 0 0.3rem; font-size: 0.9rem; }
  input { box-sizing: border-box; width: 100%; padding: 0.5rem; font: inherit; border-radius: 0.4rem; border: 1px solid #8888; }
  button { margin-top: 1.2rem; width: 100%; padding: 0.6rem; font: inherit; border: 0; border-radius: 0.4rem; background: #0e7490; color: white; cursor: pointer; }
  .error { color: #dc2626; }`;

export function sendPage(res: ServerResponse, status: number, title: string, body: string): void {
  const html = `<!doctype html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escape(title)} · Brinewell</title><style>${STYLE}</style></head><body><main><h1>${escape(title)}</h1>${body}</main></body></html>`;
  res.writeHead(status, {
    'Content-Type': 'text/html; charset=utf-8',
    'Cache-Control': 'no-store',
    'Referrer-Policy': 'no-referrer',
    'X-Frame-Options': 'DENY',
    'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'",
  });
  res.end(html);
}

const RETURN = 'You can close this page and return to Brinewell.';

export const OUTCOMES = {
  confirmed: { title: 'Address confirmed', text: `Your e-mail address is confirmed. ${RETURN} Sign in there with your password.` },
  password: { title: 'Password changed', text: `Your password has been changed and every session signed out. ${RETURN} Sign in there with the new password.` },
  expired: { title: 'Link expired', text: `This link is invalid, already used, replaced by a newer one or too old. ${RETURN} Ask for a new mail there.` },
} as const;

export type Outcome = keyof typeof OUTCOMES;

export function sendOutcome(res: ServerResponse, outcome: Outcome): void {
  const { title, text } = OUTCOMES[outcome];
  sendPage(res, outcome === 'expired' ? 400 : 200, title, `<p>${escape(text)}</p>`);
}

/**
 * The password form of a reset link, or (`signup`) of the confirmation link of an address signed up
 * for more than once with different passwords, which sets the password of the account it confirms.
 */
export function sendPasswordForm(res: ServerResponse, action: string, token: string, error?: string, purpose: 'reset' | 'signup' = 'reset'): void {
  const intro =
    purpose === 'signup'
      ? '<p>This address was signed up for more than once, with different passwords. Choose the password of the account: the address is confirmed with it.</p>'
      : '';
  sendPage(
    res,
    error ? 422 : 200,
    'Choose a new password',
    `${intro}${error ? `<p class="error" role="alert">${escape(error)}</p>` : ''}
<form method="post" action="${escape(action)}">
<input type="hidden" name="token" value="${escape(token)}">
<label for="password">New password</label><input id="password" name="password" type="password" autocomplete="new-password" required>
<label for="confirmation">Repeat the new password</label><input id="confirmation" name="confirmation" type="password" autocomplete="new-password" required>
<button type="submit">Set the new password</button>
</form>`,
  );
}
