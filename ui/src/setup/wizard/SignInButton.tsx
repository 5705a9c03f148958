import { useState } from 'react';
import { websiteHost } from '../../data/product';
import { openConnectPage } from '../../kit/console';
import { Button } from '../../kit/Button';

/** Opens the web console's connect page, which sends this machine's code back as an invite link. */
export function SignInButton() {
  const [opened, setOpened] = useState(false);
  const open = () => {
    setOpened(true);
    openConnectPage().catch(() => setOpened(false));
  };
  return (
    <div className="flex flex-col items-start gap-1.5">
      <Button kind="primary" onClick={open}>
        Sign in to connect this computer
      </Button>
      <p className="text-xs text-dim">
        {opened
          ? 'Opened in your browser. Sign in, click “Open in the Corvane app”, then Join here.'
          : `No account yet? The waitlist is at ${websiteHost}.`}
      </p>
    </div>
  );
}
