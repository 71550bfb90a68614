// The "This computer" side panel: the installation's environment identifier,
// the operating system the desktop app runs on, and how the app's previous
// run ended. Each value is shown as the desktop app reported it.

import { desktopBridge, invokeCommand, describeError } from '../lib/bridge.js';

const PREVIOUS_EXIT_TEXT = {
  clean: 'Closed normally',
  unclean: 'Ended unexpectedly',
  none: 'First run',
  unknown: 'Not known',
};

function systemText(info) {
  return `${info.platform} ${info.release} (${info.arch})`;
}

function previousExitText(lifecycle) {
  if (!lifecycle) return 'Not recorded';
  return PREVIOUS_EXIT_TEXT[lifecycle.previousExit] ?? lifecycle.previousExit;
}

export function createEnvironmentPanel(root) {
  const field = (id) => root.querySelector(`#${id}`);
  const environmentId = field('environment-id');
  const system = field('os-system');
  const hostname = field('os-hostname');
  const previousExit = field('previous-exit');
  const errorElement = field('environment-error');

  function show(element, text, state) {
    element.textContent = text;
    element.dataset.state = state;
  }

  async function showEnvironmentId(errors) {
    try {
      show(environmentId, await invokeCommand('get_environment_id'), 'ok');
    } catch (error) {
      show(environmentId, 'Error', 'error');
      errors.push(`get_environment_id: ${describeError(error)}`);
    }
  }

  async function showOsInfo(errors) {
    try {
      const info = await invokeCommand('get_desktop_os_info');
      show(system, systemText(info), 'ok');
      show(hostname, info.hostname, 'ok');
      show(previousExit, previousExitText(info.lifecycle), 'ok');
      // The raw classification, for tools and tests that read the page.
      previousExit.dataset.previousExit = info.lifecycle?.previousExit ?? '';
    } catch (error) {
      for (const element of [system, hostname, previousExit]) show(element, 'Error', 'error');
      errors.push(`get_desktop_os_info: ${describeError(error)}`);
    }
  }

  // Asks the desktop app again; resolves once every answer is shown.
  async function refresh() {
    if (desktopBridge() === null) {
      for (const element of [environmentId, system, hostname, previousExit]) {
        show(element, 'Not available', 'unavailable');
      }
      return;
    }
    const errors = [];
    await Promise.all([showEnvironmentId(errors), showOsInfo(errors)]);
    errorElement.textContent = errors.join('\n');
    errorElement.hidden = errors.length === 0;
  }

  return { refresh };
}
