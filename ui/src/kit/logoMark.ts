import logoMark from '../assets/logo-mark.png?inline';

/** The logo mark alone (256 × 256, transparent) as an embedded picture: the assistant's avatar. */
export const logoMarkUrl: string = logoMark;
