// Mails the stand-in would send, written one JSON object a line to a file for tests to read.
import { appendFile } from 'node:fs/promises';

export interface Mail {
  to: string;
  kind: 'signup' | 'recovery';
  subject: string;
  /** What the mail says, also what to do when its reader did not ask for it. */
  text: string;
  link: string;
  token: string;
  sent_at: string;
}

export class Mailbox {
  constructor(private readonly file: string) {}

  async send(mail: Omit<Mail, 'sent_at'>): Promise<void> {
    await appendFile(this.file, JSON.stringify({ ...mail, sent_at: new Date().toISOString() }) + '\n', { mode: 0o600 });
  }
}
