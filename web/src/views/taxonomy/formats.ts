// Number formats of the taxonomy analysis: counts in the en-US format, percentages with two decimals.
const counts = new Intl.NumberFormat('en-US', { maximumFractionDigits: 3 });

/** A count with digit grouping; a text is read as a base-10 integer first, a missing value as 0. */
export function formatCount(value: unknown): string {
  const n = typeof value === 'string' ? Number.parseInt(value, 10) : typeof value === 'number' ? value : 0;
  return counts.format(n);
}

/** A percentage: the number with two decimals and "%"; a missing value as 0. */
export function formatPercent(value: unknown): string {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : 0;
  return `${n.toFixed(2)}%`;
}
