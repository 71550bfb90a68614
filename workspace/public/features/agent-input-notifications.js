// Desktop notifications for a chat whose agent waits for the user. When the
// agent stops for input while the desktop window is in the background, the
// desktop app raises a system notification; clicking it brings the window
// back and the app names the chat, which is then opened. In an ordinary
// browser there is no bridge and nothing happens.

import { desktopBridge, invokeCommand } from '../lib/bridge.js';

const OPEN_EVENT = 'agent-input-notification-open';

export function createAgentInputNotifications({ openChat }) {
  // Whether the desktop may show notifications: "granted", "denied",
  // "unavailable" (or "prompt" elsewhere). Never throws.
  async function permission() {
    if (desktopBridge() === null) return 'unavailable';
    try {
      return await invokeCommand('agent_notification_permission', { request: false });
    } catch {
      return 'unavailable';
    }
  }

  // The agent of `chatId` waits for the user. Returns whether a notification
  // was raised: none while the user is looking at the page (the desktop app
  // checks its windows as well), none without the desktop app.
  async function agentWaitingForInput(chatId) {
    if (desktopBridge() === null || document.hasFocus()) return false;
    try {
      return await invokeCommand('show_agent_input_notification', { chatId });
    } catch {
      return false;
    }
  }

  // Opens the chat a clicked notification names. Returns the unlisten
  // function, or null without the desktop app.
  async function start() {
    const bridge = desktopBridge();
    if (bridge === null) return null;
    return bridge.listen(OPEN_EVENT, ({ payload }) => {
      if (typeof payload === 'string') openChat(payload);
    });
  }

  return { permission, agentWaitingForInput, start };
}
