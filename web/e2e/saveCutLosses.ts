// Which cuts' losses are the browser's own: from a cut at which Chromium said it discarded its
// store, after an earlier kill had left its log torn (see leveldbLogTail.ts), until the end of
// the run (the saves shown complete before the discard stay missing). A discard with no torn log
// before it is not excused: it throws.
import type { CutOutcome } from './saveCuts';

/** The cuts whose losses are the browser's, each with what it said. */
export function browserDiscards(outcomes: readonly CutOutcome[]): Map<number, string> {
  const discards = new Map<number, string>();
  let tornAt: number | null = null;
  let discarded: string | null = null;
  for (const outcome of outcomes) {
    if (outcome.storageLoss.length > 0) {
      if (tornAt === null) throw new Error(`cut ${outcome.cut}: the browser discarded its store with no torn log before it: ${outcome.storageLoss.join('; ')}`);
      discarded = `the browser discarded its store (${outcome.storageLoss.join('; ')}) after the kill at cut ${tornAt} tore its log`;
      tornAt = null;
    }
    if (discarded) discards.set(outcome.cut, discarded);
    if (outcome.tornLog) tornAt = outcome.cut;
  }
  return discards;
}
