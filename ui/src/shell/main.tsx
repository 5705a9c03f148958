// Runs once when the page loads: prepares the document and mounts the page root.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installDropGuard } from '../chat/dropGuard';
import { ConnectionProvider } from '../data/connection';
import { platformOf } from '../data/versions';
import '../index.css';
import { App } from './App';
import { installContextMenuFilter } from '../kit/contextMenu';

const queryClient = new QueryClient();
if (platformOf() === 'darwin') document.documentElement.classList.add('mac');
installContextMenuFilter();
installDropGuard();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <ConnectionProvider>
        <App />
      </ConnectionProvider>
    </QueryClientProvider>
  </StrictMode>,
);
