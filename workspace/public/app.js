// Starts the workspace page: every feature renders itself into its own part
// of the page. New features add a module under features/ and one line here.

import { renderBridgeStatus } from './features/bridge-status.js';
import { createChat } from './features/chat.js';
import { createDesktopPanel } from './features/desktop-panel.js';

async function start() {
  renderBridgeStatus(document.getElementById('bridge-status'));
  createChat({
    list: document.getElementById('messages'),
    form: document.getElementById('composer'),
    input: document.getElementById('message-input'),
  });
  const desktopPanel = createDesktopPanel(document.getElementById('desktop-panel'));
  await desktopPanel.refresh();
  // Tests and tools wait for this mark before they look at the page.
  document.body.dataset.ready = 'true';
}

start();
