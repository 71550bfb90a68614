// Saves the conversation as a Markdown report through the desktop's save
// dialog, and opens the Downloads folder where reports usually go.

import { desktopBridge, invokeCommand, describeError } from '../lib/bridge.js';

export function reportMarkdown(messages) {
  const lines = ['# Quillon conversation', ''];
  for (const message of messages) {
    lines.push(`**${message.role === 'user' ? 'You' : 'Quillon'}** (${message.at.toISOString()})`, '', message.text, '');
  }
  return lines.join('\n');
}

export function createReportSave({ saveButton, downloadsButton, status, chat }) {
  function setStatus(text, state) {
    status.textContent = text;
    status.dataset.state = state;
  }

  async function save() {
    saveButton.disabled = true;
    try {
      const saved = await invokeCommand('save_file_with_dialog', {
        filename: 'quillon-report.md',
        content: reportMarkdown(chat.messages),
      });
      if (saved === null) setStatus('Not saved', 'idle');
      else setStatus(`Saved to ${saved}`, 'done');
    } catch (error) {
      setStatus(describeError(error), 'error');
    } finally {
      saveButton.disabled = desktopBridge() === null;
    }
  }

  async function openDownloads() {
    try {
      await invokeCommand('open_downloads_folder');
    } catch (error) {
      setStatus(describeError(error), 'error');
    }
  }

  const available = desktopBridge() !== null;
  saveButton.disabled = !available;
  downloadsButton.disabled = !available;
  saveButton.addEventListener('click', save);
  downloadsButton.addEventListener('click', openDownloads);
  return { save };
}
