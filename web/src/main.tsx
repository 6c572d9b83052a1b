import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { AppRoot } from './shell/AppRoot';
import { SyncDatabase } from './sync/syncDatabase';

// The local database is created while the script loads; every component gets this instance.
SyncDatabase.getInstance();

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
