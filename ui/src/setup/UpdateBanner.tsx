// Stand-in until the update banner is built: shows nothing.
export function UpdateBanner() {
  return null;
}
