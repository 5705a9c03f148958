import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { lockupUrl } from './shell/images';

function Splash() {
  return (
    <div className="flex h-full items-center justify-center bg-bg">
      <img src={lockupUrl} alt="Corvane" draggable={false} className="h-7 w-auto" />
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Splash />
  </StrictMode>,
);
