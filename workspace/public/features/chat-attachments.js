// Attachments of the next chat message: local files the user picks in the
// desktop's open dialog (images and texts are previewed), and long pastes,
// which are kept as generated text attachments instead of filling the
// composer. The tray is emptied when the message is sent.

import { desktopBridge, invokeCommand, describeError } from '../lib/bridge.js';

// A paste longer than this becomes an attachment.
export const LONG_PASTE_CHARACTERS = 4000;
const PREVIEWED_TEXT_CHARACTERS = 400;

function isImage(mediaType) {
  return mediaType.startsWith('image/');
}

function isText(mediaType) {
  return mediaType.startsWith('text/') || mediaType === 'application/json' || mediaType === 'application/xml';
}

function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// The text of base64-encoded UTF-8 bytes.
function decodeText(base64) {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

export function createChatAttachments({ button, tray, input, form, chat }) {
  const attachments = [];

  function render() {
    tray.replaceChildren(
      ...attachments.map((attachment) => {
        const item = document.createElement('li');
        item.className = 'attachment';
        item.dataset.kind = attachment.kind;
        const title = document.createElement('span');
        title.className = 'attachment-name';
        title.textContent = `${attachment.name} (${formatSize(attachment.size)})`;
        item.append(title);
        if (attachment.image) {
          const image = document.createElement('img');
          image.className = 'attachment-image';
          image.alt = attachment.name;
          image.src = attachment.image;
          item.append(image);
        }
        if (attachment.text !== undefined) {
          const text = document.createElement('pre');
          text.className = 'attachment-text';
          text.textContent = attachment.text;
          item.append(text);
        }
        if (attachment.error) {
          const error = document.createElement('span');
          error.className = 'attachment-error';
          error.textContent = attachment.error;
          item.append(error);
        }
        const remove = document.createElement('button');
        remove.type = 'button';
        remove.className = 'secondary';
        remove.textContent = 'Remove';
        remove.addEventListener('click', () => discard(attachment));
        item.append(remove);
        return item;
      }),
    );
  }

  // A picked file: its metadata, and for images and texts a preview.
  async function describe(path) {
    const attachment = { kind: 'local', path, name: path, size: 0 };
    try {
      const metadata = await invokeCommand('get_local_file_metadata', { path });
      Object.assign(attachment, { name: metadata.name, size: metadata.size, mediaType: metadata.mediaType });
      if (isImage(metadata.mediaType) || isText(metadata.mediaType)) {
        const content = await invokeCommand('read_local_preview_file', { path });
        if (isImage(metadata.mediaType)) attachment.image = `data:${metadata.mediaType};base64,${content.base64}`;
        else attachment.text = decodeText(content.base64).slice(0, PREVIEWED_TEXT_CHARACTERS);
      }
    } catch (error) {
      attachment.error = describeError(error);
    }
    return attachment;
  }

  async function pick() {
    button.disabled = true;
    try {
      const paths = await invokeCommand('pick_local_files');
      for (const path of paths) attachments.push(await describe(path));
    } catch (error) {
      attachments.push({ kind: 'local', name: 'Picking failed', size: 0, error: describeError(error) });
    } finally {
      button.disabled = desktopBridge() === null;
      render();
    }
  }

  // Keeps a long paste as a generated text attachment of its own.
  async function keepPaste(text) {
    const attachmentId = crypto.randomUUID();
    try {
      const metadata = await invokeCommand('write_generated_text_attachment', {
        attachmentId,
        fileName: 'pasted_content.txt',
        content: text,
      });
      attachments.push({
        kind: 'generated',
        attachmentId,
        fileName: 'pasted_content.txt',
        name: metadata.name,
        size: metadata.size,
        text: text.slice(0, PREVIEWED_TEXT_CHARACTERS),
      });
    } catch (error) {
      // Without a place to keep it, the paste goes into the composer after all.
      input.setRangeText(text, input.selectionStart, input.selectionEnd, 'end');
      attachments.push({ kind: 'generated', name: 'Paste not kept', size: 0, error: describeError(error) });
    }
    render();
  }

  async function discard(attachment) {
    attachments.splice(attachments.indexOf(attachment), 1);
    render();
    if (attachment.kind === 'generated' && attachment.attachmentId) {
      await invokeCommand('remove_generated_text_attachment', {
        attachmentId: attachment.attachmentId,
        fileName: attachment.fileName,
      }).catch(() => {});
    }
  }

  button.disabled = desktopBridge() === null;
  button.addEventListener('click', pick);
  input.addEventListener('paste', (event) => {
    const text = event.clipboardData?.getData('text/plain') ?? '';
    if (desktopBridge() === null || text.length <= LONG_PASTE_CHARACTERS) return;
    event.preventDefault();
    keepPaste(text);
  });
  // Sent with the message: the tray is listed under it and emptied. The
  // generated attachments stay on disk for the conversation.
  form.addEventListener('submit', () => {
    if (attachments.length === 0) return;
    chat.append('user', `Attached: ${attachments.map((attachment) => attachment.name).join(', ')}`);
    attachments.length = 0;
    render();
  });

  return { attachments, pick, keepPaste };
}
