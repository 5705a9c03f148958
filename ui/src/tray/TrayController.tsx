// Stand-in until the tray controller is built: renders nothing, as the real one does.
export function TrayController() {
  return null;
}
