// A container's view: what the query builder does and the button that opens it.
import { Search } from 'lucide-react';
import { useState } from 'react';
import { Button } from '../ui/Button';
import { QueryBuilder } from './QueryBuilder';
import { useQueryState } from './queryState';

export function ContainerView() {
  const [open, setOpen] = useState(false);
  // kept here, so closing and reopening the dialog keeps the filters
  const [state, set] = useQueryState();
  return (
    <div className="mx-auto flex max-w-3xl flex-col gap-4 pt-10">
      <h1 className="text-3xl font-bold tracking-tight">Container Analysis</h1>
      <p className="text-muted-foreground">Use the Query Builder to analyze taxonomic distributions across different locations and time periods.</p>
      <div>
        <Button onClick={() => setOpen(true)}>
          <Search />
          Open Query Builder
        </Button>
      </div>
      <QueryBuilder open={open} onClose={() => setOpen(false)} state={state} set={set} />
    </div>
  );
}
