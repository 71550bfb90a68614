// The "Keep awake" switch: whether the desktop app keeps this computer from
// sleeping while the agent works (and for five minutes after). The desktop
// app stores the choice, so it survives restarts; the switch shows what the
// app reports, never only what was clicked.

import { desktopBridge, invokeCommand, describeError } from '../lib/bridge.js';

export function createKeepAwakeSwitch(root) {
  const toggle = root.querySelector('#keep-awake-switch');
  const stateText = root.querySelector('#keep-awake-state');
  const errorElement = root.querySelector('#keep-awake-error');

  function showError(text) {
    errorElement.textContent = text;
    errorElement.hidden = text === '';
  }

  // `state` is "on", "off", "unavailable" or "error"; tools and tests read it.
  function show(state) {
    root.dataset.state = state;
    toggle.checked = state === 'on';
    stateText.textContent = { on: 'On', off: 'Off', unavailable: 'Not available', error: 'Error' }[
      state
    ];
  }

  // Asks the desktop app for the current setting.
  async function load() {
    if (desktopBridge() === null) {
      toggle.disabled = true;
      show('unavailable');
      return;
    }
    try {
      show((await invokeCommand('get_keep_awake_enabled')) ? 'on' : 'off');
      toggle.disabled = false;
      showError('');
    } catch (error) {
      // A page the app does not trust with this setting cannot change it.
      toggle.disabled = true;
      show('error');
      showError(describeError(error));
    }
  }

  toggle.addEventListener('change', async () => {
    const wanted = toggle.checked;
    const previous = root.dataset.state;
    toggle.disabled = true;
    root.dataset.state = 'saving';
    try {
      show((await invokeCommand('set_keep_awake_enabled', { enabled: wanted })) ? 'on' : 'off');
      showError('');
    } catch (error) {
      // Nothing changed in the app (for example the choice could not be
      // saved): show the setting that is still in force.
      show(previous);
      showError(describeError(error));
    } finally {
      toggle.disabled = false;
    }
  });

  return { load };
}
