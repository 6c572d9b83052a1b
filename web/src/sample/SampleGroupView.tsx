// A selected sampling event: its metadata card above its data-import tiles.
import { DropBoxGrid } from '../import/DropBoxGrid';
import { useUiStore } from '../state/uiStore';
import { SampleMetadataCard } from './SampleMetadataCard';

export function SampleGroupView() {
  const setErrorMessage = useUiStore((s) => s.setErrorMessage);
  return (
    <div className="mx-auto flex w-full max-w-4xl flex-col gap-6">
      <SampleMetadataCard />
      <DropBoxGrid onError={setErrorMessage} />
    </div>
  );
}
