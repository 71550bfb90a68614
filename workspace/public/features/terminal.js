// The Terminal panel: an interactive shell on the user's machine, drawn by
// a terminal emulator. Opening the session, every batch of keystrokes, every
// resize and the stop are separate operations, each approved by the
// workspace server before the desktop app performs it.

import { desktopBridge, invokeCommand, describeError } from '../lib/bridge.js';

const EXIT_PREFIX = '{"exitCode":';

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

// Approves an operation and runs it with the named command.
async function approvedCall(command, message, extra = {}) {
  const authorizationId = await requestApproval(message);
  return invokeCommand(command, { authorizationId, message, ...extra });
}

// The exit message of a session is the JSON text of
// {"exitCode","sessionId","type":"exit"}; anything else is output.
function exitOf(text, sessionId) {
  if (!text.startsWith(EXIT_PREFIX)) return null;
  try {
    const parsed = JSON.parse(text);
    return parsed.type === 'exit' && parsed.sessionId === sessionId ? parsed : null;
  } catch {
    return null;
  }
}

// The emulator is loaded only when a terminal is opened, so the rest of the
// page works where it is not installed. Its files sit beside the page's.
const vendor = (file) => new URL(`../vendor/xterm/${file}`, import.meta.url).href;

async function loadEmulator() {
  if (!document.querySelector('link[data-xterm]')) {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = vendor('xterm.css');
    link.dataset.xterm = 'true';
    document.head.append(link);
  }
  const [{ Terminal }, { FitAddon }] = await Promise.all([
    import(vendor('xterm.mjs')),
    import(vendor('addon-fit.mjs')),
  ]);
  return { Terminal, FitAddon };
}

let nextSession = 1;

export function createTerminalPanel(root) {
  const openButton = root.querySelector('#terminal-open');
  const stopButton = root.querySelector('#terminal-stop');
  const screen = root.querySelector('#terminal-screen');
  const status = root.querySelector('#terminal-status');
  let session = null;  // { id, term, fit, channel, pending, sending, observer }

  function setStatus(text, state) {
    status.textContent = text;
    status.dataset.state = state;
  }

  function setButtons() {
    openButton.disabled = session !== null || desktopBridge() === null;
    stopButton.disabled = session === null;
  }

  // Keystrokes collect while a batch is being approved and written, then
  // leave together: one approval per batch, in typing order.
  async function flushInput(current) {
    if (current.sending || current.pending === '' || session !== current) return;
    const data = current.pending;
    current.pending = '';
    current.sending = true;
    try {
      await approvedCall('execute_authorized_pty_input', {
        type: 'pty_input',
        sessionId: current.id,
        data,
      });
    } catch (error) {
      if (session === current) setStatus(describeError(error), 'error');
    } finally {
      current.sending = false;
    }
    flushInput(current);
  }

  async function resize(current) {
    current.fit.fit();
    const { cols, rows } = current.term;
    if (cols === current.cols && rows === current.rows) return;
    current.cols = cols;
    current.rows = rows;
    try {
      await approvedCall('execute_authorized_pty_resize', {
        type: 'pty_resize',
        sessionId: current.id,
        cols,
        rows,
      });
    } catch (error) {
      if (session === current) setStatus(describeError(error), 'error');
    }
  }

  function finish(current, text, state) {
    if (session !== current) return;
    current.observer.disconnect();
    current.channel.close();
    current.term.options.disableStdin = true;
    session = null;
    setStatus(text, state);
    setButtons();
  }

  async function open() {
    let emulator;
    try {
      emulator = await loadEmulator();
    } catch {
      setStatus('The terminal emulator is not installed (run scripts/setup).', 'error');
      return;
    }
    screen.textContent = '';
    const term = new emulator.Terminal({ convertEol: false, fontSize: 13, cursorBlink: true });
    const fit = new emulator.FitAddon();
    term.loadAddon(fit);
    term.open(screen);
    fit.fit();
    const id = `workspace-terminal-${Date.now()}-${nextSession++}`;
    const current = { id, term, fit, pending: '', sending: false, cols: term.cols, rows: term.rows };
    current.channel = new window.__QUILLON__.Channel((text) => {
      const exit = exitOf(text, id);
      if (exit === null) {
        term.write(text);
      } else {
        finish(current, `Exited with code ${exit.exitCode}`, exit.exitCode === 0 ? 'ok' : 'error');
      }
    });
    current.observer = new ResizeObserver(() => resize(current));
    session = current;
    setButtons();
    setStatus('Waiting for approval…', 'pending');
    term.onData((data) => {
      current.pending += data;
      flushInput(current);
    });
    try {
      await approvedCall(
        'execute_authorized_pty_create',
        { type: 'pty_create', sessionId: id, command: '', cols: term.cols, rows: term.rows },
        { onData: current.channel },
      );
      if (session !== current) return;
      setStatus('Running', 'running');
      current.observer.observe(screen);
      term.focus();
    } catch (error) {
      finish(current, describeError(error), 'error');
    }
  }

  openButton.addEventListener('click', () => {
    if (session === null) open();
  });

  // Stopping needs no approval.
  stopButton.addEventListener('click', async () => {
    if (session === null) return;
    setStatus('Stopping…', 'pending');
    try {
      await invokeCommand('execute_pty_kill', { sessionId: session.id });
    } catch (error) {
      setStatus(describeError(error), 'error');
    }
  });

  setButtons();
  if (desktopBridge() === null) {
    setStatus('Open this workspace in Quillon Desktop to use a terminal.', 'unavailable');
  }
  return {};
}
