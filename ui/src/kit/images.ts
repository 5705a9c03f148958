import lockup from '../assets/lockup.png';

/** The product wordmark (logo mark and name), 432 x 96. */
export const lockupUrl: string = lockup;
