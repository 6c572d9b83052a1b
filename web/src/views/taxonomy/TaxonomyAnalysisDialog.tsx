// The analysis of one sample's classification report in four tabs, with its two exports.
import { Download, Loader2 } from 'lucide-react';
import { lazy, Suspense, useMemo, useState } from 'react';
import { backendConnector } from '../../sync/backendConnector';
import { Button } from '../../ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '../../ui/Dialog';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '../../ui/Tabs';
import {
  hierarchyForest,
  INITIAL_SORT,
  listedRecords,
  rankGroups,
  rankOptions,
  sortAfterClick,
  summarize,
  type ReportRow,
  type SortKey,
  type SortRule,
} from './analysis';
import { DistributionTab } from './DistributionTab';
import { downloadFastq, exportAnalysis } from './exports';
import { HierarchyTab } from './HierarchyTab';
import { SummaryTab } from './SummaryTab';

// its own asset, fetched the first time the tab shows and kept afterwards
const TaxonomyStarburst = lazy(() => import('../../starburst/TaxonomyStarburst'));

const TABS = ['Summary', 'Taxonomy Distribution', 'Taxonomy Hierarchy', 'Taxonomy Starburst'] as const;

export interface TaxonomyAnalysisDialogProps {
  data: readonly ReportRow[];
  sampleId: string;
  open: boolean;
  onClose(open: boolean): void;
  /** Called where focus would go back once the dialog has closed; it may take focus elsewhere. */
  onCloseAutoFocus?(event: Event): void;
}

export function TaxonomyAnalysisDialog({ data, sampleId, open, onClose, onCloseAutoFocus }: TaxonomyAnalysisDialogProps) {
  const [tab, setTab] = useState<string>('Summary');
  const [search, setSearch] = useState('');
  const [rank, setRank] = useState('all');
  const [lastClick, setLastClick] = useState<SortRule | null>(null);
  const sort = lastClick ?? INITIAL_SORT;

  const summary = useMemo(() => summarize(data), [data]);
  const groups = useMemo(() => rankGroups(data), [data]);
  const ranks = useMemo(() => rankOptions(data), [data]);
  const forest = useMemo(() => hierarchyForest(data), [data]);
  const records = useMemo(() => listedRecords(data, search, rank, sort), [data, search, rank, sort]);
  const classified = useMemo(() => data.filter((row) => row.tax_name.toUpperCase() !== 'UNCLASSIFIED'), [data]);

  if (data.length === 0) return <p className="py-6 text-center text-muted-foreground">No data available</p>;

  const onSortClick = (key: SortKey) => setLastClick(sortAfterClick(key, lastClick));

  return (
    <Dialog open={open} onOpenChange={onClose}>
      <DialogContent className="flex h-[100dvh] w-screen max-w-none flex-col gap-0 overflow-hidden p-0 sm:rounded-none" onCloseAutoFocus={onCloseAutoFocus}>
        <header className="flex flex-col gap-3 border-b px-6 py-4 pr-14 sm:flex-row sm:items-center sm:justify-between">
          <div>
            <DialogTitle className="text-xl">Taxonomic Classification Analysis</DialogTitle>
            <DialogDescription className="sr-only">The classification report of one sample</DialogDescription>
          </div>
          <div className="flex gap-2">
            <Button variant="outline" onClick={() => void exportAnalysis(data)}>
              <Download aria-hidden />
              Export Data
            </Button>
            <Button variant="outline" onClick={() => void downloadFastq(backendConnector.client, sampleId)}>
              <Download aria-hidden />
              Download raw FASTQ
            </Button>
          </div>
        </header>
        <Tabs value={tab} onValueChange={setTab} className="flex min-h-0 flex-1 flex-col">
          <div className="border-b px-6 py-3">
            <TabsList>
              {TABS.map((name) => (
                <TabsTrigger key={name} value={name}>
                  {name}
                </TabsTrigger>
              ))}
            </TabsList>
          </div>
          <div className="min-h-0 flex-1 overflow-auto px-6 py-5">
            <TabsContent value="Summary">
              <SummaryTab summary={summary} groups={groups} />
            </TabsContent>
            <TabsContent value="Taxonomy Distribution">
              <DistributionTab
                records={records}
                ranks={ranks}
                search={search}
                onSearch={setSearch}
                rank={rank}
                onRank={setRank}
                lastClick={lastClick}
                onSortClick={onSortClick}
              />
            </TabsContent>
            <TabsContent value="Taxonomy Hierarchy">
              <HierarchyTab forest={forest} total={data.length} />
            </TabsContent>
            <TabsContent value="Taxonomy Starburst">
              <div className="mx-auto aspect-square w-full max-w-[56rem]">
                <Suspense fallback={<Loader2 className="mx-auto mt-24 h-8 w-8 animate-spin text-muted-foreground" aria-label="Loading" />}>
                  <TaxonomyStarburst data={classified} />
                </Suspense>
              </div>
            </TabsContent>
          </div>
        </Tabs>
      </DialogContent>
    </Dialog>
  );
}
