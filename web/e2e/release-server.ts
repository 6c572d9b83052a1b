// A local update-distribution service for the updater: it answers the update check as the test
// sets it (no update, or a release signed with a key made for the run) and serves the update.
import { createHash, generateKeyPairSync, randomBytes, sign, type KeyObject } from 'node:crypto';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';

export type ReleaseOffer = 'none' | 'signed' | 'badly-signed';

export interface ReleaseServer {
  endpoint: string;
  publicKey: string;
  update: Buffer;
  offer: ReleaseOffer;
  close(): Promise<void>;
}

const b64 = (bytes: Buffer | string) => Buffer.from(bytes).toString('base64');

// Minisign's formats: the key and the prehashed ("ED") signature, each as the Base64 of its file.
function minisign(privateKey: KeyObject, keyId: Buffer, message: Buffer): string {
  const digest = createHash('blake2b512').update(message).digest();
  const signature = sign(null, digest, privateKey);
  // The signed file's name carries the version offered, as a release's does: the updater holds the
  // offer to it.
  const comment = 'timestamp:1765850000\tfile:brinewell_9.9.9_amd64.AppImage';
  const global = sign(null, Buffer.concat([signature, Buffer.from(comment)]), privateKey);
  return b64(
    `untrusted comment: signature from minisign secret key\n${b64(Buffer.concat([Buffer.from('ED'), keyId, signature]))}\n` +
      `trusted comment: ${comment}\n${b64(global)}\n`,
  );
}

export async function startReleaseServer(): Promise<ReleaseServer> {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const keyId = randomBytes(8);
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x!, 'base64url');
  const update = randomBytes(4096);
  const state = { offer: 'none' as ReleaseOffer };
  let base = '';
  const server = createServer((req, res) => {
    if (req.url?.startsWith('/update.bin')) return void res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(update);
    if (state.offer === 'none') return void res.writeHead(204).end();
    const signed = state.offer === 'signed' ? update : randomBytes(4096);
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(
      JSON.stringify({
        version: '9.9.9',
        notes: 'Faster imports',
        pub_date: '2026-12-01T00:00:00Z',
        url: `${base}/update.bin`,
        signature: minisign(privateKey, keyId, signed),
      }),
    );
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    endpoint: `${base}/update/mervox/brinewell/{{target}}-{{arch}}/{{current_version}}`,
    publicKey: b64(`untrusted comment: minisign public key\n${b64(Buffer.concat([Buffer.from('Ed'), keyId, raw]))}\n`),
    update,
    get offer() {
      return state.offer;
    },
    set offer(value: ReleaseOffer) {
      state.offer = value;
    },
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}
