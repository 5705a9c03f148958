// Addresses fixed at build time, shared with the host through build-settings.json.
import settings from '../../../build-settings.json';

export const productName: string = settings.productName;
export const appVersion: string = settings.version;
export const meshOrigin: string = settings.meshOrigin;
export const consoleOrigin: string = settings.consoleOrigin;
export const websiteUrl: string = settings.website;
export const copyright: string = settings.copyright;

export const meshHost = new URL(meshOrigin).host;
export const consoleHost = new URL(consoleOrigin).host;
export const websiteHost = new URL(websiteUrl).host;

/** The source-hosting site that carries the release pages. */
export const releaseHost = 'git.corvane.example';
/** The product's install script for macOS and Linux. */
export const installScriptUrl = 'https://get.corvane.example/install.sh';
