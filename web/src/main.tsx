import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import './index.css';
import { SyncDatabaseProvider } from './sync/DatabaseContext';
import { SyncDatabase } from './sync/SyncDatabase';

// The local database is created while the script loads; every component gets this instance.
const database = SyncDatabase.getInstance();

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <SyncDatabaseProvider database={database}>
        <App />
      </SyncDatabaseProvider>
    </StrictMode>,
  );
}
