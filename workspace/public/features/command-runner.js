// The command runner: the user (standing in for the agent) types a shell
// command; the workspace server issues an approval for exactly that
// operation, the desktop app runs it, and its output streams in here until
// it exits or the user stops it.

import { desktopBridge, invokeCommand, describeError } from '../lib/bridge.js';

let nextCommand = 1;

async function requestApproval(message) {
  const response = await fetch('/api/desktop/operations', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(message),
  });
  const body = await response.json().catch(() => ({}));
  if (!response.ok) throw body.error || `Approval refused (${response.status})`;
  return body.authorizationId;
}

// `diagnostics`, when given, is the approval diagnostics panel
// (authorization-diagnostics.js): its channels go with every command, and
// it is shown when the command fails.
export function createCommandRunner(root, { diagnostics = null } = {}) {
  const form = root.querySelector('#command-form');
  const input = root.querySelector('#command-input');
  const runButton = root.querySelector('#command-run');
  const stopButton = root.querySelector('#command-stop');
  const output = root.querySelector('#command-output');
  const status = root.querySelector('#command-status');
  let running = null;  // { commandId, channel }

  function setStatus(text, state) {
    status.textContent = text;
    status.dataset.state = state;
  }

  function append(text, kind) {
    const span = document.createElement('span');
    span.className = `output-${kind}`;
    span.textContent = text;
    output.append(span);
    output.scrollTop = output.scrollHeight;
  }

  function setRunning(value) {
    running = value;
    runButton.disabled = value !== null || desktopBridge() === null;
    stopButton.disabled = value === null;
  }

  async function run(commandText) {
    const commandId = `workspace-${Date.now()}-${nextCommand++}`;
    const message = { type: 'command', commandId, command: commandText, timeout: 600000 };
    output.textContent = '';
    setStatus('Waiting for approval…', 'pending');
    const channel = new window.__QUILLON__.Channel((event) => {
      if (event.type === 'stdout' || event.type === 'stderr') {
        append(event.data, event.type);
      } else if (event.type === 'exit') {
        setStatus(`Exited with code ${event.exitCode}`, event.exitCode === 0 ? 'ok' : 'error');
      } else if (event.type === 'error') {
        setStatus(event.message, 'error');
      }
    });
    setRunning({ commandId, channel });
    const diagnosticArgs = diagnostics ? diagnostics.begin() : {};
    try {
      const authorizationId = await requestApproval(message);
      setStatus('Running…', 'running');
      await invokeCommand('execute_authorized_stream_command', {
        authorizationId,
        message,
        onEvent: channel,
        ...diagnosticArgs,
      });
    } catch (error) {
      setStatus(describeError(error), 'error');
      diagnostics?.showFailure();
    } finally {
      diagnostics?.end();
      channel.close();
      setRunning(null);
    }
  }

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const text = input.value.trim();
    if (text === '' || running !== null) return;
    run(text);
  });

  stopButton.addEventListener('click', async () => {
    if (running === null) return;
    setStatus('Stopping…', 'pending');
    try {
      const stopped = await invokeCommand('cancel_stream_command', { commandId: running.commandId });
      if (!stopped) setStatus('Desktop could not confirm the command stopped', 'error');
    } catch (error) {
      setStatus(describeError(error), 'error');
    }
  });

  setRunning(null);
  if (desktopBridge() === null) setStatus('Open this workspace in Quillon Desktop to run commands.', 'unavailable');
  return {};
}
