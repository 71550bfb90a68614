// Where the app's window lands after a sign-in in the browser: the token and
// the state arrive in the address, and spending the token names the user.

const params = new URLSearchParams(location.search);
const shown = document.getElementById('signed-in-user');
const heading = document.querySelector('h1');

async function complete() {
  const response = await fetch('/api/signin/complete', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ token: params.get('token') ?? '', desktopState: params.get('desktop_state') ?? '' }),
  });
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) {
    heading.textContent = 'Sign-in failed';
    shown.textContent = answer.error ?? 'The sign-in could not be completed.';
    shown.dataset.state = 'error';
    return;
  }
  localStorage.setItem('quillon.user', answer.user);
  heading.textContent = 'Signed in';
  shown.textContent = `Signed in as ${answer.user}`;
  shown.dataset.state = 'signed-in';
}

complete();
