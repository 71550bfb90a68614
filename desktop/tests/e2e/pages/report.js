'use strict';
// Shared by the test pages: send a named report to the test's server (the
// page's own origin), and describe what of the bridge this page can see.

window.report = (name, data = {}) =>
  fetch('/report', { method: 'POST', body: JSON.stringify({ name, ...data }) });

// How a call ended: { ok: true, value } or { ok: false, value: the error as text }.
window.outcome = async (call) => {
  try {
    return { ok: true, value: await call() };
  } catch (error) {
    return { ok: false, value: String(error) };
  }
};

window.bridgeState = () => ({
  href: location.href,
  topFrame: window === window.top,
  bridge: typeof window.__QUILLON__,
  deliver: typeof window.__QUILLON_DELIVER__,
  webkit: typeof window.webkit,
});

window.addEventListener('error', (event) => {
  window.report('page-error', { href: location.href, message: String(event.message) });
});
window.addEventListener('unhandledrejection', (event) => {
  window.report('page-error', { href: location.href, message: String(event.reason) });
});
