// Sign-in with address and password, throttled after failures. An address without an account
// takes as long to refuse as a wrong password.
import { authError } from './authError.ts';
import { checkPassword, hashPassword } from './passwords.ts';
import type { SessionIssuer } from './sessionIssuer.ts';
import { SignInThrottle } from './signInThrottle.ts';
import { randomToken } from './tokens.ts';
import type { Users } from './users.ts';

export class PasswordSignIn {
  private readonly throttle = new SignInThrottle();
  /** Checked in place of a password hash for an address without an account, so both take as long. */
  private readonly stranger = hashPassword(randomToken().token);

  constructor(
    private readonly users: Users,
    private readonly sessions: SessionIssuer,
  ) {}

  /** Signs in from network address `client`, with `device` the client program that speaks from it. */
  async signIn(email: string, password: string, client: string, device: string) {
    const address = email.toLowerCase();
    const wait = this.throttle.begin(address, client, device);
    if (wait > 0) {
      const seconds = Math.ceil(wait / 1000);
      throw authError(429, 'over_request_rate_limit', `Too many failed sign-in attempts; try again in ${seconds} second${seconds === 1 ? '' : 's'}`, {
        'Retry-After': String(seconds),
      });
    }
    const user = await this.users.byEmail(email);
    const matches = await checkPassword(password, user?.password_hash ?? (await this.stranger));
    if (!user || !matches) throw authError(400, 'invalid_credentials', 'Invalid login credentials');
    this.throttle.succeeded(address, client, device);
    if (!user.email_confirmed_at) throw authError(400, 'email_not_confirmed', 'Email not confirmed');
    return this.sessions.issue(await this.users.markSignedIn(user.id));
  }
}
