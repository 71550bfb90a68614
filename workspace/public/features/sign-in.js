// Sign-in through the system browser: the app prepares a one-time state, the
// browser's login page signs the user in and hands a token back through a
// quillon: link, and the window returns on the callback page.

import { desktopBridge, invokeCommand, describeError } from '../lib/bridge.js';

export function createSignIn(root) {
  const user = root.querySelector('#sign-in-user');
  const button = root.querySelector('#sign-in');
  const error = root.querySelector('#sign-in-error');

  const signedIn = localStorage.getItem('quillon.user');
  user.textContent = signedIn ? `Signed in as ${signedIn}` : 'Not signed in';
  user.dataset.state = signedIn ? 'signed-in' : 'signed-out';
  button.disabled = desktopBridge() === null;

  button.addEventListener('click', async () => {
    error.hidden = true;
    try {
      const state = await invokeCommand('prepare_desktop_auth_state');
      const login = new URL('/login', location.origin);
      login.searchParams.set('desktop_state', state);
      await desktopBridge().opener.openUrl(login.href);
      user.textContent = 'Finish signing in in your browser…';
    } catch (failure) {
      error.textContent = describeError(failure);
      error.hidden = false;
    }
  });
}
