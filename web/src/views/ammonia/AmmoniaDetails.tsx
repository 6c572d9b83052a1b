// The ammonia result of a run: the measured ammonia and the ammonium computed from it.
import { Info } from 'lucide-react';
import { Card, CardContent, CardHeader, CardTitle } from '../../ui/Card';

export interface AmmoniaRow {
  ammonia: number;
  ammonium: number;
}

const twoDecimals = (value: unknown) => (typeof value === 'number' ? value.toFixed(2) : Number(value ?? 0).toFixed(2));

function ValueCard({ title, value }: { title: string; value: unknown }) {
  return (
    <Card className="flex-1">
      <CardHeader className="pb-2">
        <CardTitle className="flex items-center gap-2 text-base font-medium">
          {title}
          <Info className="h-4 w-4 text-muted-foreground" aria-hidden />
        </CardTitle>
      </CardHeader>
      <CardContent>
        <p className="text-3xl font-semibold tabular-nums">{twoDecimals(value)}</p>
      </CardContent>
    </Card>
  );
}

export function AmmoniaDetails({ data }: { data: readonly AmmoniaRow[] }) {
  const first = data[0];
  if (!first) return <p className="py-6 text-center text-muted-foreground">No data available</p>;
  return (
    <div className="flex flex-col gap-4 sm:min-w-[40rem]">
      <h3 className="text-lg font-semibold">Nutrient Ammonia Details</h3>
      <div className="flex flex-col gap-4 sm:flex-row">
        <ValueCard title="Ammonia Value (NH₃) mg/L" value={first.ammonia} />
        <ValueCard title="Ammonium Value (NH₄⁺) μmol/L" value={first.ammonium} />
      </div>
    </div>
  );
}
