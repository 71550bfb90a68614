// The conversation: a list of messages and the composer. Messages stay in
// this page for now; the agent backend that answers them lives elsewhere.

const WELCOME = 'Welcome to Quillon. Describe what you want to build and the agent will help.';

// `id` names the conversation; `onAgentWaiting(id)` is called whenever the
// agent has finished its turn and waits for the user's input.
export function createChat({ list, form, input, id = 'main', onAgentWaiting = () => {} }) {
  const messages = [];

  function append(role, text) {
    const message = { role, text, at: new Date() };
    messages.push(message);
    const item = document.createElement('li');
    item.className = `message message-${role}`;
    item.dataset.role = role;
    const author = document.createElement('span');
    author.className = 'message-author';
    author.textContent = role === 'user' ? 'You' : 'Quillon';
    const body = document.createElement('p');
    body.className = 'message-body';
    body.textContent = text;
    item.append(author, body);
    list.append(item);
    item.scrollIntoView({ block: 'end' });
    if (role === 'assistant') onAgentWaiting(id);
    return message;
  }

  // Brings the conversation into view with the composer ready for input.
  function open() {
    list.lastElementChild?.scrollIntoView({ block: 'end' });
    input.focus();
  }

  function submit() {
    const text = input.value.trim();
    if (text === '') return;
    append('user', text);
    input.value = '';
  }

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    submit();
  });
  // Enter sends, Shift+Enter starts a new line, as in most chat applications.
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      submit();
    }
  });

  append('assistant', WELCOME);
  return { id, append, open, messages };
}
