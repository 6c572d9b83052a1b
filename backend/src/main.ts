// Starts the stand-in and prints one JSON line with its addresses; stops on SIGINT or SIGTERM.
import { writeFile } from 'node:fs/promises';
import { startBackend } from './app.ts';
import { loadSettings } from './settings.ts';

async function main(): Promise<void> {
  const settings = loadSettings();
  const backend = await startBackend(settings);
  const ready = JSON.stringify({ api: backend.apiUrl, sync: backend.syncUrls });
  if (process.env.BACKEND_READY_FILE) await writeFile(process.env.BACKEND_READY_FILE, ready + '\n');
  console.log(ready);
  const stop = () => {
    backend.stop().then(
      () => process.exit(0),
      () => process.exit(1),
    );
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

main().catch((error: unknown) => {
  console.error('backend stand-in failed to start:', error instanceof Error ? error.message : error);
  process.exit(1);
});
