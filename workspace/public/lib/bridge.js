// Access to the desktop bridge. The desktop app defines window.__QUILLON__
// before any page script runs, and only on origins it trusts; in an ordinary
// browser it is absent and every desktop feature stays switched off.

export function desktopBridge() {
  const bridge = window.__QUILLON__;
  return bridge && typeof bridge.invoke === 'function' ? bridge : null;
}

// Calls a native command. Resolves with its result; rejects with the
// command's error value itself (usually an English sentence).
export function invokeCommand(command, args = {}) {
  const bridge = desktopBridge();
  if (bridge === null) return Promise.reject('Desktop bridge unavailable');
  return bridge.invoke(command, args);
}

// Text for an error value: error values are usually strings, one command
// rejects with an object, and a failure inside the page is an Error.
export function describeError(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
