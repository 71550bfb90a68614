#!/usr/bin/env node
'use strict';

// Runs the reference web workspace: node server.js [--port N] [--host H] [--verbose] [--test-policy]
//                                   [--updates-dir DIR]

const { parseCliOptions, UsageError, USAGE } = require('./lib/cli-options');
const { createWorkspaceServer } = require('./lib/workspace-server');
const { AuthorizationStore } = require('./lib/authorization-store');
const { OperationPolicy, refuseTypesFromEnvironment } = require('./lib/operation-policy');

function main() {
  let options;
  try {
    options = parseCliOptions(process.argv.slice(2));
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`${error.message}\n${USAGE}`);
    process.exit(2);
  }
  if (options.help) {
    process.stdout.write(USAGE);
    return;
  }

  const policy = new OperationPolicy({
    refuseTypes: refuseTypesFromEnvironment(process.env.QUILLON_WORKSPACE_REFUSE_TYPES),
  });
  let server;
  try {
    server = createWorkspaceServer({
      store: new AuthorizationStore(),
      policy,
      testPolicy: options.testPolicy,
      verbose: options.verbose,
      updatesDir: options.updatesDir,
    });
  } catch (error) {
    // A releases folder that does not exist.
    process.stderr.write(`workspace: ${error.message}\n`);
    process.exit(2);
  }
  server.on('error', (error) => {
    process.stderr.write(`workspace: ${error.message}\n`);
    process.exit(1);
  });
  server.listen(options.port, options.host, () => {
    const { port } = server.address();
    const host = options.host.includes(':') ? `[${options.host}]` : options.host;
    // Scripts that start the server on port 0 read the address from this line.
    process.stdout.write(`Quillon workspace listening on http://${host}:${port}/\n`);
  });

  const stop = () => {
    server.close(() => process.exit(0));
    server.closeAllConnections();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
