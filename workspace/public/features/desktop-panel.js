// The "Desktop" side panel: what the desktop app offers this page. Each fact
// is one native command whose result is shown as it arrived.

import { desktopBridge, invokeCommand, describeError } from '../lib/bridge.js';

const FACTS = [
  { command: 'get_command_stdin_support', elementId: 'command-stdin-support' },
  { command: 'get_dev_auth_port', elementId: 'dev-auth-port' },
];

export function createDesktopPanel(root) {
  const errorElement = root.querySelector('#desktop-error');
  const unavailableNote = root.querySelector('#desktop-unavailable');
  const refreshButton = root.querySelector('#desktop-refresh');

  function showErrors(errors) {
    errorElement.textContent = errors.join('\n');
    errorElement.hidden = errors.length === 0;
  }

  // Asks every fact again; resolves once all answers (or errors) are shown.
  async function refresh() {
    const available = desktopBridge() !== null;
    unavailableNote.hidden = available;
    refreshButton.disabled = !available;
    const errors = [];
    await Promise.all(
      FACTS.map(async ({ command, elementId }) => {
        const element = root.querySelector(`#${elementId}`);
        if (!available) {
          element.textContent = 'Not available';
          element.dataset.state = 'unavailable';
          return;
        }
        try {
          const result = await invokeCommand(command);
          element.textContent = JSON.stringify(result);
          element.dataset.state = 'ok';
        } catch (error) {
          element.textContent = 'Error';
          element.dataset.state = 'error';
          errors.push(`${command}: ${describeError(error)}`);
        }
      }),
    );
    showErrors(errors);
  }

  refreshButton.addEventListener('click', () => {
    refresh();
  });
  return { refresh };
}
