#!/usr/bin/env node
// Serves the files of one folder over HTTP on 127.0.0.1, for the demo reference database and the
// browser tests. Only the names present when it starts are served, by exact name. It stops by
// itself when the owner process (by default the one that started it) ends, or when its lifetime
// is over.
//
//   node demo-reference-server.mjs --dir DIR [--port N] [--port-file FILE] [--owner-pid PID]
//                                  [--lifetime SECONDS]
import { createReadStream, readdirSync, statSync, writeFileSync, renameSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

function parseArgs(argv) {
  const options = { port: 0 };
  for (let i = 0; i < argv.length; i += 2) {
    const [key, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${key} needs a value`);
    if (key === '--dir') options.dir = value;
    else if (key === '--port') options.port = Number(value);
    else if (key === '--port-file') options.portFile = value;
    else if (key === '--owner-pid') options.ownerPid = Number(value);
    else if (key === '--lifetime') options.lifetime = Number(value);
    else throw new Error(`unknown option ${key}`);
  }
  if (!options.dir) throw new Error('--dir is required');
  return options;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

let options;
try {
  options = parseArgs(process.argv.slice(2));
} catch (error) {
  console.error(`demo-reference-server: ${error.message}`);
  process.exit(2);
}

const files = new Map(
  readdirSync(options.dir)
    .filter((name) => statSync(join(options.dir, name)).isFile())
    .map((name) => [`/${encodeURIComponent(name)}`, join(options.dir, name)]),
);

const server = createServer((request, response) => {
  const path = files.get(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
  if (!path || (request.method !== 'GET' && request.method !== 'HEAD')) {
    response.writeHead(path ? 405 : 404, { 'Content-Length': '0' });
    response.end();
    return;
  }
  let size;
  try {
    size = statSync(path).size;
  } catch {
    response.writeHead(404, { 'Content-Length': '0' });
    response.end();
    return;
  }
  response.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': String(size) });
  if (request.method === 'HEAD') {
    response.end();
    return;
  }
  createReadStream(path)
    .on('error', () => response.destroy())
    .pipe(response);
});

function stop() {
  server.close();
  server.closeAllConnections();
  process.exit(0);
}

server.listen(options.port, '127.0.0.1', () => {
  const { port } = server.address();
  if (options.portFile) {
    writeFileSync(`${options.portFile}.tmp`, `${port}\n`);
    renameSync(`${options.portFile}.tmp`, options.portFile);
  }
  console.error(`demo-reference-server: serving ${files.size} files on 127.0.0.1:${port}`);
});
server.on('error', (error) => {
  console.error(`demo-reference-server: ${error.message}`);
  process.exit(1);
});

// Without an owner named, the process that started the server owns it.
const owner = options.ownerPid || process.ppid;
setInterval(() => alive(owner) || stop(), 500).unref();
if (options.lifetime) setTimeout(stop, options.lifetime * 1000).unref();
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
