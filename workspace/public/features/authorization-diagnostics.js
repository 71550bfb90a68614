// Diagnostics of a failed desktop approval. A streamed command may pass ten
// optional channels on which the desktop app reports, only when its
// approval request fails, what went wrong: the transport failure and its
// causes, the connection attempts, the answer's status and edge headers,
// and how reading the answer failed. This panel opens the channels for one
// call and, when the call fails, shows what arrived in a collapsible panel
// below the command output. An approved command leaves the panel hidden.

const CHANNEL_KEYS = [
  'onAuthorizationDiagnostic',
  'onAuthorizationCauseDiagnostic',
  'onAuthorizationResponseDiagnostic',
  'onAuthorizationMitigationDiagnostic',
  'onAuthorizationChallengeDiagnostic',
  'onAuthorizationTransportDiagnostic',
  'onAuthorizationIoDiagnostic',
  'onAuthorizationConnectorDiagnostic',
  'onAuthorizationResponseReadDiagnostic',
  'onAuthorizationResponseReadTimingDiagnostic',
];

// Short names for the panel's rows.
function labelOf(key) {
  const name = key.replace(/^onAuthorization/, '').replace(/Diagnostic$/, '');
  return name === '' ? 'Send' : name.replace(/([a-z])([A-Z])/g, '$1 $2');
}

export function createAuthorizationDiagnostics(container) {
  const panel = document.createElement('details');
  panel.id = 'authorization-diagnostics';
  panel.className = 'authorization-diagnostics';
  panel.hidden = true;
  const summary = document.createElement('summary');
  summary.textContent = 'Approval diagnostics';
  const list = document.createElement('dl');
  list.id = 'authorization-diagnostics-records';
  panel.append(summary, list);
  container.append(panel);

  let channels = [];
  let records = [];

  function closeChannels() {
    for (const channel of channels) channel.close();
    channels = [];
  }

  function render() {
    list.replaceChildren();
    for (const { key, record } of records) {
      const term = document.createElement('dt');
      term.textContent = labelOf(key);
      const value = document.createElement('dd');
      const text = document.createElement('code');
      text.dataset.channel = key;
      text.textContent = JSON.stringify(record);
      value.append(text);
      list.append(term, value);
    }
  }

  return {
    // Fresh channels and flags for one command call, to be merged into its
    // arguments. Records that arrive are kept in their order of arrival.
    begin() {
      closeChannels();
      records = [];
      panel.hidden = true;
      panel.open = false;
      const args = {
        includeConnectorTcpProgress: true,
        includeResponseReadTimingConnector: true,
      };
      for (const key of CHANNEL_KEYS) {
        const channel = new window.__QUILLON__.Channel((record) => records.push({ key, record }));
        channels.push(channel);
        args[key] = channel;
      }
      return args;
    },
    // The call failed: show what arrived (the records precede the reply).
    // Failures that never reached the approval request report nothing and
    // leave the panel hidden.
    showFailure() {
      if (records.length === 0) return;
      render();
      panel.hidden = false;
    },
    // The call ended either way: the channels are no longer needed.
    end() {
      closeChannels();
    },
  };
}
