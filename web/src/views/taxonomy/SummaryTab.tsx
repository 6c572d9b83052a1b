// The analysis at a glance: the read counts, and one distribution card per rank.
import { chartedGroups, type RankGroup, type Summary } from './analysis';
import { DistributionCard } from './DistributionCard';
import { formatCount, formatPercent } from './formats';

function FigureCard({ title, value, note }: { title: string; value: string; note?: string }) {
  return (
    <div className="rounded-lg border bg-card p-4 text-card-foreground shadow-sm" role="group" aria-label={title}>
      <p className="text-sm text-muted-foreground">{title}</p>
      <p className="mt-1 text-2xl font-semibold tabular-nums">{value}</p>
      {note !== undefined && <p className="mt-1 text-xs text-muted-foreground">{note}</p>}
    </div>
  );
}

export function SummaryTab({ summary, groups }: { summary: Summary; groups: readonly RankGroup[] }) {
  return (
    <div className="flex flex-col gap-6">
      <div className="grid grid-cols-1 gap-4 md:grid-cols-4">
        <FigureCard title="Total Reads" value={formatCount(summary.totalReads)} />
        <FigureCard title="Classified" value={formatCount(summary.classifiedReads)} note={formatPercent(summary.classificationRate)} />
        <FigureCard title="Unclassified" value={formatCount(summary.unclassifiedReads)} note={formatPercent(100 - summary.classificationRate)} />
        <FigureCard title="Unique Taxa" value={formatCount(summary.uniqueTaxa)} />
      </div>
      <div className="grid grid-cols-1 gap-4 xl:grid-cols-2">
        {chartedGroups(groups).map((group) => (
          <DistributionCard key={group.rankBase} group={group} />
        ))}
      </div>
    </div>
  );
}
