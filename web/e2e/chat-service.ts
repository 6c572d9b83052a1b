// A local chat test service over TLS with a certificate made for the run: it refuses every
// session request, as the real service does with a key it does not know.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';

export interface ChatService {
  baseUrl: string;
  caFile: string;
  /** The session requests received, as path and bearer token. */
  requests: { path: string; authorization: string }[];
  /** Holds every answer until the returned function is called, so a test can look in between. */
  hold(): () => void;
  close(): Promise<void>;
}

export const REFUSAL = '{"error":"unknown api key"}';

export async function startChatService(dir: string): Promise<ChatService> {
  const work = mkdtempSync(join(dir, 'chat-'));
  const [key, cert] = [join(work, 'key.pem'), join(work, 'cert.pem')];
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:prime256v1',
      '-nodes',
      '-days',
      '1',
      '-subj',
      '/CN=127.0.0.1',
      '-addext',
      'subjectAltName=IP:127.0.0.1',
      '-addext',
      'basicConstraints=critical,CA:TRUE',
      '-keyout',
      key,
      '-out',
      cert,
    ],
    { stdio: 'ignore' },
  );
  const requests: ChatService['requests'] = [];
  let held: Promise<void> = Promise.resolve();
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    requests.push({ path: req.url ?? '', authorization: req.headers.authorization ?? '' });
    req.resume();
    void held.then(() => res.writeHead(401, { 'Content-Type': 'application/json' }).end(REFUSAL));
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    baseUrl: `https://127.0.0.1:${(server.address() as AddressInfo).port}`,
    caFile: cert,
    requests,
    hold: () => {
      let release!: () => void;
      held = new Promise<void>((ok) => (release = ok));
      return release;
    },
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}
