// The header pill that says whether this page runs inside the desktop app.

import { desktopBridge } from '../lib/bridge.js';

export function renderBridgeStatus(element) {
  const connected = desktopBridge() !== null;
  element.textContent = connected ? 'Desktop bridge connected' : 'Desktop bridge unavailable';
  element.dataset.state = connected ? 'connected' : 'unavailable';
  return connected;
}
