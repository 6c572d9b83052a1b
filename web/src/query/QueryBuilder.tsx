// The query builder dialog: the filters, the grouping, the exports and the stacked charts.
import { FileDown, ImageDown } from 'lucide-react';
import { useRef } from 'react';
import { Button } from '../ui/Button';
import { Card, CardContent } from '../ui/Card';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../ui/Dialog';
import { Label } from '../ui/Label';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../ui/Select';
import { ChartRenderer } from './ChartRenderer';
import { exportPdf, exportPng } from './exports';
import { GROUPINGS, type Grouping } from './grouping';
import { QueryFilters } from './QueryFilters';
import type { QueryState, SetQueryState } from './queryState';
import { useQueryResults } from './useQueryResults';

export interface QueryBuilderProps {
  open: boolean;
  onClose(): void;
  state: QueryState;
  set: SetQueryState;
}

export function QueryBuilder({ open, onClose, state, set }: QueryBuilderProps) {
  const { locations, charts, colours } = useQueryResults(state);
  const chartsElement = useRef<HTMLDivElement>(null);
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="flex h-screen max-h-screen w-screen max-w-none flex-col gap-0 overflow-hidden p-0 sm:rounded-none">
        <DialogHeader className="border-b px-6 py-4">
          <DialogTitle>Query Builder</DialogTitle>
          <DialogDescription className="sr-only">Compare the taxonomic composition of samples across locations and time.</DialogDescription>
        </DialogHeader>
        <div className="flex-1 overflow-y-auto px-6 py-5" data-testid="query-builder-body">
          <div className="mx-auto flex max-w-[1600px] flex-col gap-5">
            <Card>
              <CardContent className="p-5">
                <QueryFilters state={state} set={set} locations={locations} />
              </CardContent>
            </Card>
            <div className="flex flex-wrap items-end gap-4">
              <div className="grid gap-1.5">
                <Label>Grouping</Label>
                <Select value={state.grouping} onValueChange={(grouping) => set({ grouping: grouping as Grouping })}>
                  <SelectTrigger aria-label="Grouping" className="w-[240px]">
                    <SelectValue placeholder="Select grouping..." />
                  </SelectTrigger>
                  <SelectContent>
                    {GROUPINGS.map((g) => (
                      <SelectItem key={g.value} value={g.value}>
                        {g.text}
                      </SelectItem>
                    ))}
                  </SelectContent>
                </Select>
              </div>
              <Button variant="outline" onClick={() => void exportPng(chartsElement.current)}>
                <ImageDown />
                Export Stacked Charts as PNG
              </Button>
              <Button variant="outline" onClick={() => void exportPdf(chartsElement.current)}>
                <FileDown />
                Export Stacked Charts as PDF
              </Button>
            </div>
            {/* keyed by grouping: the cards, with their edited titles, are replaced when it changes */}
            <div ref={chartsElement} key={state.grouping} data-testid="charts" className="flex flex-col gap-6">
              {charts.map((chart) => (
                <ChartRenderer
                  key={chart.title}
                  chartData={chart.data}
                  chartTitle={chart.title}
                  showAsIntraPercent={state.showAsIntraPercent}
                  taxaColors={colours}
                  xAxisKey="location"
                />
              ))}
            </div>
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
