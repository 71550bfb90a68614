// The Files panel: the user (standing in for the agent) chooses a project
// folder, lists it, opens a file (whole, or a range of lines), edits it and
// saves it. Each step is one approved file operation; saves are confined to
// the project folder by the desktop app.

import { desktopBridge, invokeCommand, describeError } from '../lib/bridge.js';
import { ProjectFiles, joinPath, lineRange } from '../lib/project-files.js';

export function createFilesPanel(root) {
  const folderForm = root.querySelector('#files-folder-form');
  const folderInput = root.querySelector('#files-folder');
  const listButton = root.querySelector('#files-list');
  const entries = root.querySelector('#files-entries');
  const openForm = root.querySelector('#files-open-form');
  const pathInput = root.querySelector('#files-path');
  const startInput = root.querySelector('#files-start');
  const endInput = root.querySelector('#files-end');
  const openButton = root.querySelector('#files-open');
  const editor = root.querySelector('#files-editor');
  const saveButton = root.querySelector('#files-save');
  const status = root.querySelector('#files-status');
  const files = new ProjectFiles({ invoke: invokeCommand });
  // What the editor holds: the path and whether it is the whole file (only
  // a whole, untruncated file may be saved back).
  let opened = null;

  function setStatus(text, state) {
    status.textContent = text;
    status.dataset.state = state;
  }

  function setBusy(busy) {
    const available = desktopBridge() !== null;
    listButton.disabled = busy || !available;
    openButton.disabled = busy || !available;
    saveButton.disabled = busy || !available || opened === null || !opened.whole;
  }

  async function step(pending, work) {
    setBusy(true);
    setStatus(pending, 'pending');
    try {
      await work();
    } catch (error) {
      setStatus(describeError(error), 'error');
    } finally {
      setBusy(false);
    }
  }

  const countOf = (names) => (names.length === 1 ? '1 entry' : `${names.length} entries`);

  function showEntries(folder, names) {
    entries.replaceChildren();
    for (const name of names) {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'link-button';
      button.textContent = name;
      button.addEventListener('click', () => {
        pathInput.value = joinPath(folder, name);
        openFile();
      });
      item.append(button);
      entries.append(item);
    }
  }

  function listFolder() {
    const folder = folderInput.value.trim();
    if (folder === '') return;
    step('Listing…', async () => {
      const names = await files.list(folder);
      showEntries(folder, names);
      setStatus(countOf(names), 'ok');
    });
  }

  function openFile() {
    const path = pathInput.value.trim();
    if (path === '') return;
    step('Opening…', async () => {
      const range = lineRange(startInput.value, endInput.value);
      const stat = await files.stat(path);
      if (stat.kind === 'not_file') {
        folderInput.value = path;
        const names = await files.list(path);
        showEntries(path, names);
        setStatus(countOf(names), 'ok');
        return;
      }
      const answer = await files.read(path, range);
      if (answer.tooLarge) {
        opened = null;
        editor.value = '';
        setStatus(`Too large to open whole (${answer.totalLines} lines): choose a line range`, 'error');
        return;
      }
      editor.value = answer.content;
      opened = { path, whole: range === null && !answer.truncated };
      const lines = answer.totalLines > 0 ? ` of ${answer.totalLines}` : '';
      const note = answer.truncated ? ', cut short' : '';
      setStatus(`Opened from line ${answer.startLine}${lines}${note}`, 'ok');
    });
  }

  function saveFile() {
    if (opened === null || !opened.whole) return;
    const folder = folderInput.value.trim();
    step('Saving…', async () => {
      await files.save(opened.path, editor.value, folder);
      setStatus('Saved', 'ok');
    });
  }

  folderForm.addEventListener('submit', (event) => {
    event.preventDefault();
    listFolder();
  });
  openForm.addEventListener('submit', (event) => {
    event.preventDefault();
    openFile();
  });
  saveButton.addEventListener('click', saveFile);

  setBusy(false);
  if (desktopBridge() === null) setStatus('Open this workspace in Quillon Desktop to use project files.', 'unavailable');
  return {};
}
