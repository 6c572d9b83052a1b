// Every taxon of the report in one table: search by name, filter by rank, sort by any column.
import { Search, SlidersHorizontal } from 'lucide-react';
import { Input } from '../../ui/Input';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../ui/Select';
import type { PlotRecord, SortKey, SortRule } from './analysis';
import { formatCount, formatPercent } from './formats';

interface Column {
  key: SortKey;
  title: string;
  cell(r: PlotRecord): string;
  numeric?: boolean;
}

const COLUMNS: Column[] = [
  { key: 'taxon', title: 'Name', cell: (r) => r.taxon },
  { key: 'reads', title: 'Reads', cell: (r) => formatCount(r.reads), numeric: true },
  { key: 'taxReads', title: 'Tax Reads', cell: (r) => formatCount(r.taxReads), numeric: true },
  { key: 'kmers', title: 'Kmers', cell: (r) => formatCount(r.kmers), numeric: true },
  { key: 'dup', title: 'Duplication', cell: (r) => formatCount(r.dup), numeric: true },
  { key: 'cov', title: 'Coverage', cell: (r) => formatPercent((r.cov ?? 0) * 100), numeric: true },
  { key: 'percentage', title: 'Percentage', cell: (r) => formatPercent(r.percentage), numeric: true },
  { key: 'e_score', title: 'E-Score', cell: (r) => String(r.e_score ?? 0), numeric: true },
];

export interface DistributionTabProps {
  records: readonly PlotRecord[];
  ranks: readonly string[];
  search: string;
  onSearch(text: string): void;
  rank: string;
  onRank(rank: string): void;
  /** The rule the last header click set; none before the first click. */
  lastClick: SortRule | null;
  onSortClick(key: SortKey): void;
}

export function DistributionTab({ records, ranks, search, onSearch, rank, onRank, lastClick, onSortClick }: DistributionTabProps) {
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-col gap-3 sm:flex-row">
        <div className="relative flex-1">
          <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-muted-foreground" aria-hidden />
          <Input
            className="pl-9"
            placeholder="Search by taxonomy name..."
            value={search}
            onChange={(e) => onSearch(e.target.value)}
            aria-label="Search by taxonomy name"
          />
        </div>
        <Select value={rank} onValueChange={onRank}>
          <SelectTrigger className="sm:w-56" aria-label="Filter rank">
            <span className="flex items-center gap-2">
              <SlidersHorizontal className="h-4 w-4 text-muted-foreground" aria-hidden />
              <SelectValue placeholder="Filter rank" />
            </span>
          </SelectTrigger>
          <SelectContent>
            <SelectItem value="all">All Ranks</SelectItem>
            {ranks.map((r) => (
              <SelectItem key={r} value={r}>
                {r}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </div>
      <div className="rounded-lg border">
        <table className="w-full caption-bottom text-sm">
          <thead className="sticky top-0 z-10 bg-muted/95 backdrop-blur">
            <tr>
              {COLUMNS.map((c) => (
                <th
                  key={c.key}
                  className={`h-10 px-3 font-medium text-muted-foreground ${c.numeric ? 'text-right' : 'text-left'}`}
                  aria-sort={lastClick?.key === c.key ? (lastClick.direction === 'asc' ? 'ascending' : 'descending') : undefined}
                >
                  <button type="button" className="inline-flex items-center gap-1 hover:text-foreground" onClick={() => onSortClick(c.key)}>
                    {c.title}
                    {lastClick?.key === c.key && <span aria-hidden>{lastClick.direction === 'asc' ? '↑' : '↓'}</span>}
                  </button>
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {records.length === 0 ? (
              <tr>
                <td colSpan={COLUMNS.length} className="h-24 text-center text-muted-foreground">
                  No data available
                </td>
              </tr>
            ) : (
              records.map((r, i) => (
                <tr key={i} className="border-t transition-colors hover:bg-muted/50">
                  {COLUMNS.map((c) => (
                    <td key={c.key} className={`px-3 py-2 ${c.numeric ? 'text-right tabular-nums' : 'font-medium'}`}>
                      {c.cell(r)}
                    </td>
                  ))}
                </tr>
              ))
            )}
          </tbody>
        </table>
      </div>
    </div>
  );
}
