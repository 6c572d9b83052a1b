// A port of 127.0.0.1 that is free at the moment of asking, for a server a test starts: the
// one helper of the JavaScript suites (desktop, browser and backend tests) for it.
import net from 'node:net';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
