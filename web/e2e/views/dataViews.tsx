// A test page that shows one data view over rows the browser test hands it, as a data-import tile
// would, with the page's theme, toasts and backend client. The tests drive it through
// window.viewsHarness; the page is served at the main page's origin, with the host bridge.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../src/index.css';
import { backendConnector } from '../../src/sync/backendConnector';
import { applyTheme } from '../../src/theme/ThemeProvider';
import { Dialog, DialogContent, DialogTitle } from '../../src/ui/Dialog';
import { Toaster } from '../../src/ui/Toaster';
import { ToastProvider } from '../../src/ui/Toast';
import { TooltipProvider } from '../../src/ui/Tooltip';
import { AmmoniaDetails, CtdProfileView, TaxonomyAnalysisDialog } from '../../src/views';

type Kind = 'ctd' | 'nutrient_ammonia' | 'sequence';
interface Shown {
  kind: Kind;
  rows: never[];
  title: string;
  sampleId: string;
}

let show: (view: Shown | null) => void = () => undefined;

function ViewHost() {
  const [view, setView] = useState<Shown | null>(null);
  show = setView;
  if (!view) return null;
  if (view.kind === 'sequence') return <TaxonomyAnalysisDialog data={view.rows} sampleId={view.sampleId} open onClose={(open) => !open && setView(null)} />;
  return (
    <Dialog open onOpenChange={(open) => !open && setView(null)}>
      <DialogContent style={{ width: 'min(72rem, 95vw)', maxWidth: 'none', maxHeight: '90vh', overflow: 'auto' }}>
        <DialogTitle>{view.title}</DialogTitle>
        {view.kind === 'ctd' ? <CtdProfileView data={view.rows} /> : <AmmoniaDetails data={view.rows} />}
      </DialogContent>
    </Dialog>
  );
}

createRoot(document.getElementById('root')!).render(
  <ToastProvider>
    <TooltipProvider>
      <ViewHost />
      <Toaster />
    </TooltipProvider>
  </ToastProvider>,
);

const harness = {
  async signIn(email: string, password: string) {
    const { error } = await backendConnector.client.auth.signInWithPassword({ email, password });
    return error ? error.message : null;
  },
  show(kind: Kind, rows: never[], title: string, sampleId = '') {
    show({ kind, rows, title, sampleId });
  },
  theme(theme: 'light' | 'dark') {
    applyTheme(document.documentElement, theme);
  },
};

declare global {
  interface Window {
    viewsHarness: typeof harness;
  }
}
window.viewsHarness = harness;
document.body.dataset.state = 'ready';
