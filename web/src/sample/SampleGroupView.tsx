// A selected sampling event: its metadata card above its data-import tiles.
import { SampleMetadataCard } from './SampleMetadataCard';

export function SampleGroupView() {
  return (
    <div className="mx-auto flex w-full max-w-4xl flex-col gap-6">
      <SampleMetadataCard />
    </div>
  );
}
