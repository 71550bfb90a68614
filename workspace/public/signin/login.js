// The browser's side of desktop sign-in: the app opened this page with the
// state it prepared; signing in gets a one-time token for that state and
// hands both back to the app through a quillon: link.

const params = new URLSearchParams(location.search);
const desktopState = params.get('desktop_state') ?? '';
const form = document.getElementById('login-form');
const status = document.getElementById('login-status');

if (!/^[0-9a-fA-F]{64}$/.test(desktopState)) {
  form.hidden = true;
  status.textContent = 'Start the sign-in from the Quillon app.';
}

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  status.textContent = 'Signing in…';
  const response = await fetch('/api/signin/token', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ user: document.getElementById('login-user').value, desktopState }),
  });
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) {
    status.textContent = answer.error ?? 'Sign-in failed.';
    return;
  }
  const link = new URL('quillon://auth');
  link.search = new URLSearchParams({ token: answer.token, desktop_state: desktopState, origin: location.origin });
  status.textContent = 'Signed in. You can return to the Quillon app.';
  location.href = link.href;
});
