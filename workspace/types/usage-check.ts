// Compiled (never run) by the workspace tests: the declarations must accept
// the page API as pages use it and refuse what the application refuses.

const api = window.__QUILLON__!;

async function usage(): Promise<void> {
  const port: number = await api.invoke('get_dev_auth_port');
  const id: string = await api.invoke('get_environment_id');
  const enabled: boolean = await api.invoke('set_keep_awake_enabled', { enabled: true });
  const events = new api.Channel<Quillon.StreamEvent>((event) => {
    if (event.type === 'exit') console.log(event.exitCode);
  });
  await api.invoke('execute_authorized_stream_command', {
    authorizationId: 'a',
    message: { type: 'command', commandId: 'c', command: 'ls', timeout: 1000 },
    onEvent: events,
  });
  const answer = await api.invoke('authorized_desktop_file_request', {
    authorizationId: 'a',
    message: { type: 'file_read', path: '/p', range: [1, 5] },
  });
  const unlisten = await api.event.listen<{ n: number }>('x', ({ payload }) => payload.n);
  unlisten();
  await api.event.emit('x', { n: 1 });
  const monitors: Quillon.Monitor[] = await api.window.availableMonitors();
  const theme: 'light' | 'dark' = await api.window.theme();
  const picked: string[] = await api.invoke('pick_local_files');
  const file = await api.invoke('read_local_file', { path: picked[0] });
  const saved: string | null = await api.invoke('save_file_with_dialog', { filename: 'r.md', content: file.base64 });
  if (saved !== null) await api.opener.revealItemInDir(saved);
  const choice: string | null = await api.dialog.message('Delete?', { kind: 'warning', buttons: ['Keep', 'Delete'] });
  const several: string[] | null = await api.dialog.open({ multiple: true });
  const release = await api.updater.check();
  if (release !== null) await api.updater.downloadAndInstall();
  console.log(choice, several);
  await api.process.exit(0);
  console.log(port, id, enabled, answer, monitors, theme);

  // @ts-expect-error: unknown commands do not type-check
  await api.invoke('no_such_command');
  // @ts-expect-error: a required argument is missing
  await api.invoke('set_keep_awake_enabled', {});
  // @ts-expect-error: the operation type is fixed
  await api.invoke('execute_authorized_stream_command', { authorizationId: 'a', message: { type: 'file_read', commandId: 'c', command: 'x' }, onEvent: events });
}

void usage;
