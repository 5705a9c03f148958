// The product's web console, opened in the user's browser.
import { openUrl } from '../host/opener';
import { consoleOrigin } from '../data/product';

/** The console's base address, without a trailing slash. */
export const consoleUrl: string = consoleOrigin.replace(/\/+$/, '');

/** Sign in and connect this computer. Fails when the opener fails. */
export function openConnectPage(): Promise<void> {
  return openUrl(`${consoleUrl}/connect`);
}

/** Payouts and account. Fails when the opener fails. */
export function openRedeemPage(): Promise<void> {
  return openUrl(`${consoleUrl}/redeem`);
}
