// Project files through the desktop bridge: every operation is first issued
// by the workspace server (standing in for the agent backend), which returns
// an authorization identifier for exactly that operation, and only then
// handed to the desktop app, which asks the server to confirm the digest
// before it touches the disk. Nothing here reads or writes files itself.
//
// This module has no imports, so tests can load it on its own.

export const FILE_COMMAND = 'authorized_desktop_file_request';

// Largest content the panel asks for; the desktop app cuts a read there and
// reports `truncated`.
export const MAX_RESULT_BYTES = 262144;

// The separator a path already uses: a folder typed with backslashes only
// is a Windows path.
export function separatorOf(path) {
  return path.includes('\\') && !path.includes('/') ? '\\' : '/';
}

// `name` inside `folder`, with one separator between them.
export function joinPath(folder, name) {
  const separator = separatorOf(folder);
  return folder.endsWith(separator) ? `${folder}${name}` : `${folder}${separator}${name}`;
}

// A line range from the two inputs of the panel: empty inputs mean the whole
// file. Returns null for the whole file, an array for a range, or throws a
// RangeError for input that is not a positive whole number.
export function lineRange(startText, endText) {
  const parse = (text, label) => {
    if (text.trim() === '') return null;
    if (!/^\d+$/.test(text.trim()) || Number(text) < 1) {
      throw new RangeError(`${label} must be a whole number of 1 or more`);
    }
    return Number(text);
  };
  const start = parse(startText, 'First line');
  const end = parse(endText, 'Last line');
  if (start === null && end === null) return null;
  if (start === null) return [1, end];
  return end === null ? [start] : [start, end];
}

// Asks the workspace server to issue an approval for one operation.
export async function requestApproval(message, fetchImpl = globalThis.fetch) {
  const response = await fetchImpl('/api/desktop/operations', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(message),
  });
  const body = await response.json().catch(() => ({}));
  if (!response.ok) throw body.error || `Approval refused (${response.status})`;
  return body.authorizationId;
}

// The file operations of the panel. `invoke` is the bridge's invoke,
// `approve` turns an operation into an authorization identifier.
export class ProjectFiles {
  constructor({ invoke, approve = requestApproval }) {
    this.invoke = invoke;
    this.approve = approve;
  }

  async run(message) {
    const authorizationId = await this.approve(message);
    return this.invoke(FILE_COMMAND, { authorizationId, message });
  }

  // The names in a folder, sorted for display.
  async list(folder) {
    const entries = await this.run({ type: 'file_list', path: folder });
    return entries.map((entry) => entry.name).sort((a, b) => a.localeCompare(b));
  }

  stat(path) {
    return this.run({ type: 'file_stat', path });
  }

  // Reads a file, or the lines of `range` ([first] or [first, last]).
  read(path, range = null) {
    const message = { type: 'file_read', path, maxResultBytes: MAX_RESULT_BYTES };
    if (range !== null) message.range = range;
    return this.run(message);
  }

  // Replaces a file's content; the desktop app refuses a path outside the
  // project folder.
  save(path, content, projectFolder) {
    return this.run({ type: 'file_write', path, content, allowedRoot: projectFolder });
  }
}
