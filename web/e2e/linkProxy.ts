// A TCP relay between the browser and a sync server whose links the tests can freeze (no data,
// no close: a dead link) or cut (reset) while data flows.
import { Socket, createServer, type AddressInfo, type Server } from 'node:net';

export interface LinkProxy {
  url: string;
  /** Bytes relayed from the server to the browser so far. */
  readonly downBytes: number;
  /** Existing links stop carrying data but stay open; new links work. */
  freeze(): void;
  /** Existing links are reset. */
  cut(): void;
  close(): Promise<void>;
}

export async function startLinkProxy(target: string): Promise<LinkProxy> {
  const { hostname, port } = new URL(target);
  const links = new Set<{ client: Socket; upstream: Socket; frozen: boolean }>();
  let downBytes = 0;
  const server: Server = createServer((client) => {
    const upstream = new Socket();
    const link = { client, upstream, frozen: false };
    links.add(link);
    upstream.connect(Number(port), hostname);
    client.on('data', (chunk) => !link.frozen && upstream.write(chunk));
    upstream.on('data', (chunk) => {
      if (link.frozen) return;
      downBytes += chunk.length;
      client.write(chunk);
    });
    const end = () => {
      links.delete(link);
      if (link.frozen) return;
      client.destroy();
      upstream.destroy();
    };
    client.on('close', end);
    upstream.on('close', end);
    client.on('error', () => undefined);
    upstream.on('error', () => undefined);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    get downBytes() {
      return downBytes;
    },
    freeze() {
      for (const link of links) {
        link.frozen = true;
        link.upstream.destroy(); // the server sees the client go; the browser sees nothing
      }
    },
    cut() {
      for (const link of links) {
        link.client.resetAndDestroy();
        link.upstream.destroy();
      }
    },
    async close() {
      for (const link of links) {
        link.client.destroy();
        link.upstream.destroy();
      }
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
