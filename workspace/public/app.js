// Starts the workspace page: every feature renders itself into its own part
// of the page. New features add a module under features/ and one line here.

import { renderBridgeStatus } from './features/bridge-status.js';
import { createAgentInputNotifications } from './features/agent-input-notifications.js';
import { createAuthorizationDiagnostics } from './features/authorization-diagnostics.js';
import { createChat } from './features/chat.js';
import { createCommandRunner } from './features/command-runner.js';
import { createDesktopPanel } from './features/desktop-panel.js';
import { createEnvironmentPanel } from './features/environment-panel.js';
import { createFilesPanel } from './features/files-panel.js';
import { createKeepAwakeSwitch } from './features/keep-awake-switch.js';
import { createSignIn } from './features/sign-in.js';
import { createTerminalPanel } from './features/terminal.js';

async function start() {
  renderBridgeStatus(document.getElementById('bridge-status'));
  createSignIn(document.getElementById('sign-in-panel'));
  const chats = new Map();
  const notifications = createAgentInputNotifications({
    openChat: (chatId) => chats.get(chatId)?.open(),
  });
  await notifications.start();
  const chat = createChat({
    list: document.getElementById('messages'),
    form: document.getElementById('composer'),
    input: document.getElementById('message-input'),
    onAgentWaiting: (chatId) => notifications.agentWaitingForInput(chatId),
  });
  chats.set(chat.id, chat);
  const commandRunner = document.getElementById('command-runner');
  createCommandRunner(commandRunner, { diagnostics: createAuthorizationDiagnostics(commandRunner) });
  createFilesPanel(document.getElementById('files-panel'));
  createTerminalPanel(document.getElementById('terminal-panel'));
  const desktopPanel = createDesktopPanel(document.getElementById('desktop-panel'));
  await desktopPanel.refresh();
  await createEnvironmentPanel(document.getElementById('environment-panel')).refresh();
  await createKeepAwakeSwitch(document.getElementById('keep-awake')).load();
  // Tests and tools wait for this mark before they look at the page.
  document.body.dataset.ready = 'true';
}

start();
