'use strict';

// Command-line options of server.js.

const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '::1']);

const USAGE = `usage: node server.js [--port N] [--host H] [--verbose] [--test-policy] [--updates-dir DIR]
  --port N        port to listen on (default: $PORT, else 3000; 0 picks a free port)
  --host H        loopback address to bind (default: 127.0.0.1)
  --verbose       log one line per request to standard error
  --test-policy   enable POST /api/desktop/policy, which lets tests change what is refused
  --updates-dir D serve the desktop app's releases from D (scripts/package's output folder)
                  at /desktop/latest.json and /desktop/<archive> (default: $QUILLON_WORKSPACE_UPDATES_DIR)
`;

class UsageError extends Error {}

function parsePort(text) {
  if (!/^[0-9]+$/.test(text) || Number(text) > 65535) throw new UsageError(`invalid port: ${text}`);
  return Number(text);
}

function parseCliOptions(argv, env = process.env) {
  const options = {
    port: env.PORT ? parsePort(env.PORT) : 3000,
    host: '127.0.0.1',
    verbose: false,
    testPolicy: false,
    updatesDir: env.QUILLON_WORKSPACE_UPDATES_DIR || null,
    help: false,
  };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const [name, inlineValue] = arg.startsWith('--') && arg.includes('=') ? arg.split(/=(.*)/s) : [arg, undefined];
    const value = () => {
      if (inlineValue !== undefined) return inlineValue;
      i += 1;
      if (i >= argv.length) throw new UsageError(`${name} needs a value`);
      return argv[i];
    };
    if (name === '--port') options.port = parsePort(value());
    else if (name === '--host') options.host = value();
    else if (name === '--verbose') options.verbose = true;
    else if (name === '--test-policy') options.testPolicy = true;
    else if (name === '--updates-dir') options.updatesDir = value();
    else if (name === '--help' || name === '-h') options.help = true;
    else throw new UsageError(`unknown option: ${arg}`);
  }
  // This server hands out approvals for operations on the user's machine, so
  // it never listens beyond the machine itself.
  if (!LOOPBACK_HOSTS.has(options.host) && !/^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(options.host)) {
    throw new UsageError(`--host must be a loopback address, not ${options.host}`);
  }
  return options;
}

module.exports = { parseCliOptions, UsageError, USAGE };
