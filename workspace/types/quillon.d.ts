// Declarations of the page API that Quillon Desktop injects into the top
// frame of its allowed pages as `window.__QUILLON__`: the commands, the
// channels and events that carry their output, and the shell's facilities.
// Every call answers with a Promise; a refusal rejects with the error value
// itself (a string, except where a command documents an object).

export {};

declare global {
  interface Window {
    readonly __QUILLON__?: Quillon.PageApi;
  }
}

declare global {
  namespace Quillon {
    /** A JSON value as commands take and give them. */
    type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

    /** An output channel the page creates and hands to a command. */
    interface Channel<Message = Json> {
      readonly id: number;
      onmessage: (message: Message) => void;
      close(): void;
      /** How a channel travels inside arguments: "__QUILLON_CHANNEL__:<id>". */
      toJSON(): string;
    }
    interface ChannelConstructor {
      new <Message = Json>(onmessage?: (message: Message) => void): Channel<Message>;
    }

    interface EventMessage<Payload = Json> {
      event: string;
      payload: Payload;
    }
    type UnlistenFn = () => void;

    /** An approved operation as the server approved it (its digest covers it). */
    type AuthorizedMessage = { type: string; [key: string]: Json };

    /** A streamed command's operation, `type` "command". */
    interface CommandOperation {
      type: 'command';
      commandId: string;
      command: string;
      cwd?: string | null;
      env?: Record<string, string> | null;
      stdin?: string | null;
      stdinEncoding?: 'utf8' | 'base64' | null;
      /** Milliseconds; 30000 when absent or null. */
      timeout?: number | null;
    }

    type StreamEvent =
      | { type: 'stdout' | 'stderr'; data: string }
      | { type: 'exit'; exitCode: number }
      | { type: 'error'; message: string };

    /** The optional diagnostic channels and switches of a streamed command. */
    interface AuthorizationDiagnosticOptions {
      onAuthorizationDiagnostic?: Channel;
      onAuthorizationConnectorDiagnostic?: Channel;
      onAuthorizationCauseDiagnostic?: Channel;
      onAuthorizationSendDiagnostic?: Channel;
      onAuthorizationHeaderDiagnostic?: Channel;
      onAuthorizationResponseDiagnostic?: Channel;
      onAuthorizationResponseReadDiagnostic?: Channel;
      onAuthorizationResponseReadFailureDiagnostic?: Channel;
      onAuthorizationResponseReadTimingDiagnostic?: Channel;
      onAuthorizationTimingDiagnostic?: Channel;
      includeResponseReadTimingConnector?: Json;
      includeConnectorTcpProgress?: Json;
      includeStreamFenceOrigin?: Json;
      includeStreamFenceCleanup?: Json;
      includeStreamFenceWindowsTaskkill?: Json;
      includeStreamFenceWindowsTaskkillRootReport?: Json;
      includeStreamFenceCancelWaitOwnerPhase?: Json;
      includeStreamFenceStopRequestSource?: Json;
      includeStreamFenceDarwinStop?: Json;
      includeStreamFenceWindowsLeaderWait?: Json;
    }

    type FileOperation =
      | { type: 'file_stat'; path: string }
      | {
          type: 'file_read';
          path: string;
          range?: [number] | [number, number];
          maxFullBytes?: number;
          maxResultBytes?: number;
        }
      | {
          type: 'file_write' | 'file_append';
          path: string;
          content: string;
          isBase64?: boolean;
          allowedRoot?: string;
        }
      | { type: 'file_remove'; path: string }
      | { type: 'file_list'; path: string };

    type FileAnswer =
      | { kind: 'file'; path: string; sizeBytes: number }
      | { kind: 'not_file' | 'missing'; path: string }
      | {
          path: string;
          sizeBytes: number;
          totalLines: number;
          startLine: number;
          content: string;
          truncated: boolean;
        }
      | { path: string; sizeBytes: number; totalLines: number; tooLarge: true }
      | { ok: true }
      | Array<{ name: string }>;

    interface LifecycleFacts {
      launchId: string;
      previousExit: Json;
      previousWebProcessTermination: Json;
      pageGeneration: number;
      webProcessTermination: Json;
    }

    /** A picked or generated file as the page learns of it. */
    interface LocalFileMetadata {
      path: string;
      name: string;
      mediaType: string;
      size: number;
      /** Whole milliseconds since 1970; 0 for earlier times. */
      lastModified: number;
    }
    type LocalFileContent = LocalFileMetadata & { base64: string };
    type AttachmentContent = LocalFileMetadata & { content: string };
    interface AttachmentName {
      attachmentId: string;
      fileName: string;
    }

    /** Each command: what it takes and what it answers. */
    interface Commands {
      get_command_stdin_support: { args: {}; result: true };
      get_dev_auth_port: { args: {}; result: number };
      get_environment_id: { args: {}; result: string };
      get_desktop_os_info: {
        args: {};
        result: {
          platform: string;
          arch: string;
          release: string;
          hostname: string | null;
          lifecycle?: LifecycleFacts;
        };
      };
      get_keep_awake_enabled: { args: {}; result: boolean };
      set_keep_awake_enabled: { args: { enabled: boolean }; result: boolean };
      prepare_desktop_auth_state: { args: {}; result: string };
      execute_authorized_stream_command: {
        args: {
          authorizationId: string;
          message: CommandOperation;
          onEvent: Channel<StreamEvent>;
        } & AuthorizationDiagnosticOptions;
        result: null;
      };
      cancel_stream_command: { args: { commandId: string }; result: boolean };
      authorized_desktop_file_request: {
        args: { authorizationId: string; message: FileOperation };
        result: FileAnswer;
      };
      probe_desktop_file_bridge: { args: {}; result: { kind: 'not_file'; path: '.' } };
      execute_authorized_pty_create: {
        args: {
          authorizationId: string;
          message: {
            type: 'pty_create';
            sessionId: string;
            command: string;
            cols?: number;
            rows?: number;
            cwd?: string;
            env?: Record<string, string>;
          };
          onData: Channel<string>;
        };
        result: { pid: number; session_id: string };
      };
      execute_authorized_pty_input: {
        args: {
          authorizationId: string;
          message: { type: 'pty_input'; sessionId: string; data: string };
        };
        result: null;
      };
      execute_authorized_pty_resize: {
        args: {
          authorizationId: string;
          message: { type: 'pty_resize'; sessionId: string; cols: number; rows: number };
        };
        result: null;
      };
      execute_authorized_pty_kill: {
        args: { authorizationId: string; message: { type: 'pty_kill'; sessionId: string } };
        result: null;
      };
      execute_pty_kill: { args: { sessionId: string }; result: null };
      agent_notification_permission: {
        args: { request: boolean };
        result: 'granted' | 'denied' | 'unavailable';
      };
      show_agent_input_notification: { args: { chatId: string }; result: boolean };
      pick_local_files: { args: {}; result: string[] };
      get_local_file_metadata: { args: { path: string }; result: LocalFileMetadata };
      read_local_preview_file: { args: { path: string }; result: LocalFileContent };
      read_local_file: { args: { path: string }; result: LocalFileContent };
      save_file_with_dialog: { args: { filename: string; content: string }; result: string | null };
      save_binary_file_with_dialog: {
        args: { filename: string; contentBase64: string };
        result: string | null;
      };
      open_downloads_folder: { args: {}; result: null };
      write_generated_text_attachment: {
        args: AttachmentName & { content: string };
        result: LocalFileMetadata;
      };
      read_generated_text_attachment: { args: AttachmentName; result: AttachmentContent };
      remove_generated_text_attachment: { args: AttachmentName; result: null };
    }

    type CommandName = keyof Commands;

    interface Invoke {
      <Name extends CommandName>(
        command: Name,
        ...args: {} extends Commands[Name]['args']
          ? [args?: Commands[Name]['args']]
          : [args: Commands[Name]['args']]
      ): Promise<Commands[Name]['result']>;
    }

    interface Position {
      x: number;
      y: number;
    }
    interface Size {
      width: number;
      height: number;
    }
    interface Monitor {
      name: string | null;
      position: Position;
      size: Size;
      scaleFactor: number;
      primary: boolean;
    }
    interface WindowState {
      maximized: boolean;
      minimized: boolean;
      fullscreen: boolean;
      focused: boolean;
      visible: boolean;
      decorated: boolean;
      resizable: boolean;
    }

    interface AppFacility {
      getVersion(): Promise<string>;
      getName(): Promise<string>;
      getIdentifier(): Promise<string>;
      /** The web engine, e.g. "WebKitGTK 2.44.1". */
      getShellVersion(): Promise<string>;
      supportsMultipleWindows(): Promise<false>;
      /** The desktop raises no application events; the listener is never called. */
      registerListener(event: string): Promise<number>;
      removeListener(id: number): Promise<null>;
    }
    interface DeepLinkFacility {
      /** The latest delivery's deep links, sign-in tokens shown as "[redacted]". */
      getCurrent(): Promise<string[] | null>;
    }
    interface MessageSettings {
      title?: string;
      kind?: 'info' | 'warning' | 'error';
      /** One to three labels; ["OK"] when absent. */
      buttons?: string[];
    }
    interface DialogFacility {
      /** The chosen button's label, or null when the dialog was closed. */
      message(text: string, settings?: string | MessageSettings): Promise<string | null>;
      /** Chosen paths; choosing grants the page no access to them. */
      open(settings?: { multiple?: false }): Promise<string | null>;
      open(settings: { multiple: true }): Promise<string[] | null>;
      /** The chosen destination; nothing is written. */
      save(settings?: { defaultPath?: string }): Promise<string | null>;
    }
    interface UpdaterFacility {
      check(): Promise<{ version: string; currentVersion: string; notes: string } | null>;
      /** These three start the user's update flow, whose dialogs ask first. */
      download(): Promise<null>;
      downloadAndInstall(): Promise<null>;
      install(): Promise<null>;
    }
    interface EventFacility {
      emit(event: string, payload?: Json): Promise<null>;
      emitTo(target: string, event: string, payload?: Json): Promise<null>;
      listen<Payload = Json>(
        event: string,
        handler: (event: EventMessage<Payload>) => void,
      ): Promise<UnlistenFn>;
      once<Payload = Json>(
        event: string,
        handler: (event: EventMessage<Payload>) => void,
      ): Promise<UnlistenFn>;
      /** Removes every listener of the event in this page. */
      unlisten(event: string): void;
    }
    interface OpenerFacility {
      /** http and https URLs with a host, and mailto URLs only. */
      openUrl(url: string): Promise<null>;
      /** Shows a picked or saved file selected in the file manager. */
      revealItemInDir(path: string): Promise<null>;
    }
    interface OsFacility {
      exeExtension(): Promise<string>;
      family(): Promise<'unix' | 'windows'>;
      /** A BCP 47 tag such as "de-CH", or null. */
      locale(): Promise<string | null>;
      type(): Promise<string>;
      platform(): Promise<string>;
      arch(): Promise<string>;
      version(): Promise<string>;
    }
    interface PathFacility {
      appDataDir(): Promise<string>;
      tempDir(): Promise<string>;
    }
    interface ProcessFacility {
      /** Ends the application after its exit steps, with this status (0 by default). */
      exit(code?: number): Promise<null>;
      /** Ends the application after its exit steps and starts it again. */
      relaunch(): Promise<null>;
    }
    interface ShellFacility {
      /** The same URLs as the opener; never a program or a local path. */
      open(url: string): Promise<null>;
    }
    interface WebviewFacility {
      list(): Promise<Array<{ label: string; windowLabel: string }>>;
      position(): Promise<Position>;
      size(): Promise<Size>;
      /** Development builds only; others refuse. */
      toggleDevtools(): Promise<null>;
    }
    interface WindowFacility {
      title(): Promise<string>;
      position(): Promise<Position>;
      innerSize(): Promise<Size>;
      outerSize(): Promise<Size>;
      state(): Promise<WindowState>;
      isMaximized(): Promise<boolean>;
      isMinimized(): Promise<boolean>;
      isFullscreen(): Promise<boolean>;
      isFocused(): Promise<boolean>;
      isVisible(): Promise<boolean>;
      isDecorated(): Promise<boolean>;
      isResizable(): Promise<boolean>;
      scaleFactor(): Promise<number>;
      theme(): Promise<'light' | 'dark'>;
      currentMonitor(): Promise<Monitor | null>;
      primaryMonitor(): Promise<Monitor | null>;
      availableMonitors(): Promise<Monitor[]>;
      toggleMaximize(): Promise<null>;
    }

    interface PageApi {
      readonly invoke: Invoke;
      readonly Channel: ChannelConstructor;
      readonly listen: EventFacility['listen'];
      readonly app: AppFacility;
      readonly deepLink: DeepLinkFacility;
      readonly dialog: DialogFacility;
      readonly event: EventFacility;
      readonly opener: OpenerFacility;
      readonly os: OsFacility;
      readonly path: PathFacility;
      readonly process: ProcessFacility;
      readonly shell: ShellFacility;
      readonly updater: UpdaterFacility;
      readonly webview: WebviewFacility;
      readonly window: WindowFacility;
    }
  }
}
