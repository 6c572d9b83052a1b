// Single instance and process ends of the real application, as a table of process cases.
import path from 'node:path';
import { appFolders, appWindows, assert, assertEq, check, sleep, start, tempDir, runTest, waitFor } from './lib.mjs';

const home = tempDir('brinewell-process-');
let caseNo = 0;
// Each case gets its own folders; the starts within one case share them.
const env = () => appFolders(path.join(home, `case-${++caseNo}`));
// The splash window is shown once its page has loaded; until then the start is not done.
const bothWindows = () =>
  waitFor('the two windows, the splash one shown', () => {
    const w = appWindows();
    return w.length === 2 && w.some((x) => x.mapped) ? w : null;
  });
const summary = (windows) =>
  windows.map((w) => `${w.id} ${w.title} ${w.width}x${w.height} ${w.mapped ? 'shown' : 'hidden'}`).sort();
async function stop(p) {
  p.kill('SIGTERM');
  await p.wait(10000);
  await waitFor('its windows to go', () => appWindows().length === 0);
}

const cases = [
  {
    name: 'a second start exits 0, opens nothing, and the first keeps its windows',
    run: async () => {
      const e = env();
      const first = start([], { env: e });
      const before = summary(await bothWindows());
      const second = start(['--some', 'argument'], { env: e, cwd: home });
      assertEq(await second.wait(15000), { code: 0, signal: null }, 'second start');
      await sleep(300);
      assertEq(summary(appWindows()), before, 'windows of the first');
      assert(!first.exited, 'the first keeps running');
      await stop(first);
    },
  },
  {
    name: 'twenty simultaneous starts give one primary',
    run: async () => {
      const e = env();
      const all = Array.from({ length: 20 }, () => start([], { env: e }));
      const ended = await waitFor('nineteen starts to end', () => {
        const n = all.filter((p) => p.exited);
        return n.length >= 19 ? n : null;
      });
      assertEq(ended.length, 19, 'ended');
      assertEq(ended.map((p) => p.exited.code), Array(19).fill(0), 'exit codes');
      await bothWindows();
      await sleep(300);
      assertEq(appWindows().length, 2, 'windows of the one primary');
      await stop(all.find((p) => !p.exited));
    },
  },
  {
    name: 'a killed primary does not block the next start',
    run: async () => {
      const e = env();
      const first = start([], { env: e });
      await bothWindows();
      first.kill('SIGKILL');
      await first.wait(10000);
      await waitFor('its windows to go', () => appWindows().length === 0);
      const next = start([], { env: e });
      await bothWindows();
      await sleep(300);
      assert(!next.exited, 'the next start became the primary: ' + next.out);
      const third = start([], { env: e });
      assertEq(await third.wait(15000), { code: 0, signal: null }, 'a later start hands over to it');
      await stop(next);
    },
  },
];

await runTest(async () => {
  for (const c of cases) await check(c.name, c.run);
});
