// The application page for browser tests: the browser shim stands in for the
// host before the real bootstrap runs. Application commands, and the service
// commands named in window.__hostServices, go to the test (window.__hostCommand,
// exposed by the runner); a popup menu picks the item whose text the test put in
// window.__menuPick, once.
import './installShim';
import '../../../src/shell/main';
