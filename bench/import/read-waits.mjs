// How long the page's reads wait while a run is saved. Runs in the page (passed as its source
// text): every `everyMs` the tree opens another event and then the run's event again, whose
// sequencing tile shows no data until the page's database has answered its query for the run; the
// time from that click to the tile's run is one read's wait. Each wait is kept with when it was
// asked (epoch ms) and the face the tile then showed ('busy' while the run is under way).
export function startReadWaits(treeLabel, runName, otherName, everyMs) {
  const waits = [];
  let running = true;
  const button = (name) => [...document.querySelectorAll(`ul[role="tree"][aria-label="${treeLabel}"] button`)].find((b) => b.textContent?.includes(name));
  const face = () => document.querySelector('[data-testid="dropbox-sequence"]')?.getAttribute('data-face') ?? '';
  const until = (test) =>
    new Promise((resolve) => {
      const check = () => (!running || test() ? resolve() : setTimeout(check, 1));
      check();
    });
  const loop = async () => {
    while (running) {
      button(otherName)?.click();
      await until(() => face() === 'none');
      const asked = performance.now();
      button(runName)?.click();
      await until(() => ['busy', 'done', 'error'].includes(face()));
      if (running) waits.push({ at: performance.timeOrigin + asked, ms: performance.now() - asked, face: face() });
      await new Promise((resolve) => setTimeout(resolve, everyMs));
    }
  };
  // the page's own thread: a timer every 20 ms that fires late means the thread was busy
  const stalls = [];
  let ticked = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    if (now - ticked > 200) stalls.push({ at: performance.timeOrigin + ticked, ms: now - ticked });
    ticked = now;
  }, 20);
  const done = loop();
  window.__readWaits = {
    stop: async () => {
      running = false;
      clearInterval(timer);
      await done;
      return { waits, stalls };
    },
  };
}

/** The stopped probe's waits and the page thread's stalls over 200 ms, as `startReadWaits` left them. */
export const STOP_READ_WAITS = 'window.__readWaits.stop()';

/** The count, median and worst of a list of waits (ms), or null for none. */
export function waitFigures(waits) {
  if (waits.length === 0) return null;
  const sorted = [...waits].sort((a, b) => a - b);
  return { count: sorted.length, median: sorted[Math.floor((sorted.length - 1) / 2)], worst: sorted.at(-1) };
}
