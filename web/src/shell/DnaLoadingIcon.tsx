// The animated double helix shown while the page starts.
export const DNA_LOADING_PICTURE = '/assets/dna-Dye1_aAL.gif';

export function DnaLoadingIcon({ width = 24, height = 24, text = '' }: { width?: number; height?: number; text?: string }) {
  return (
    <div className="flex flex-col items-center justify-center gap-3">
      <img src={DNA_LOADING_PICTURE} alt="Loading icon frame" width={width} height={height} style={{ width, height }} />
      {text && <p className="text-center text-sm font-medium text-muted-foreground">{text}</p>}
    </div>
  );
}
