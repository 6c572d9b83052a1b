// A CPU profile of the page's database worker, where SQLite runs: the page's own profile does
// not see into its workers. The worker is reached through the page's DevTools session (attached
// without flattening, so its messages go through the page's own session).
//   node bench/import/worker-profile.mjs FILE [N]   prints the N functions with the most own time
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

/** Starts profiling the page's database worker; `stop()` gives the profile (DevTools' form). */
export async function profileDatabaseWorker(cdp) {
  const { targetInfos } = await cdp.send('Target.getTargets');
  const worker = targetInfos.find((t) => t.type === 'worker' && /database\.worker/.test(t.url));
  if (!worker) throw new Error(`no database worker among ${targetInfos.map((t) => t.url).join(', ')}`);
  const { sessionId } = await cdp.send('Target.attachToTarget', { targetId: worker.targetId, flatten: false });
  let lastId = 0;
  const waiting = new Map();
  cdp.on('Target.receivedMessageFromTarget', (event) => {
    if (event.sessionId !== sessionId) return;
    const message = JSON.parse(event.message);
    const answer = waiting.get(message.id);
    if (!answer) return;
    waiting.delete(message.id);
    if (message.error) answer.reject(new Error(message.error.message));
    else answer.resolve(message.result);
  });
  const send = (method, params = {}) =>
    new Promise((resolve, reject) => {
      const id = ++lastId;
      waiting.set(id, { resolve, reject });
      cdp.send('Target.sendMessageToTarget', { sessionId, message: JSON.stringify({ id, method, params }) }).catch(reject);
    });
  await send('Profiler.enable');
  await send('Profiler.setSamplingInterval', { interval: 200 });
  await send('Profiler.start');
  return { stop: async () => (await send('Profiler.stop')).profile };
}

/** Own time per function of a profile, the largest first: [name, ms, share]. */
export function ownTimes(profile) {
  const byNode = new Map(profile.nodes.map((n) => [n.id, n]));
  const ms = new Map();
  const deltas = profile.timeDeltas ?? [];
  profile.samples.forEach((id, i) => {
    const node = byNode.get(id);
    const f = node.callFrame;
    const name = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    ms.set(name, (ms.get(name) ?? 0) + (deltas[i + 1] ?? 0) / 1000);
  });
  const total = [...ms.values()].reduce((a, b) => a + b, 0);
  return [...ms.entries()].sort((a, b) => b[1] - a[1]).map(([name, t]) => [name, t, t / total]);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const profile = JSON.parse(readFileSync(process.argv[2], 'utf8'));
  for (const [name, t, share] of ownTimes(profile).slice(0, Number(process.argv[3] ?? 30)))
    console.log(`${t.toFixed(0).padStart(8)} ms ${(100 * share).toFixed(1).padStart(5)} %  ${name}`);
}
